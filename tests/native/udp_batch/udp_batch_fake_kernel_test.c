/* The batch sender against a stand-in for sendmmsg, defined here so that the
 * library's call resolves to it: partial acceptance with per-datagram
 * lengths, a whole-call failure and an impossible count. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include "check.h"
#include "udp_batch.h"

static int fake_result;
static int fake_errno;
static unsigned fake_calls;
static unsigned fake_seen_count;
static int fake_seen_flags;
static struct sockaddr_in fake_seen_address;

int sendmmsg(int fd, struct mmsghdr* headers, unsigned int count, int flags) {
  (void)fd;
  ++fake_calls;
  fake_seen_count = count;
  fake_seen_flags = flags;
  memcpy(&fake_seen_address, headers[0].msg_hdr.msg_name, sizeof fake_seen_address);
  if (fake_result < 0) {
    errno = fake_errno;
    return -1;
  }
  /* Accept the first datagrams; the second only in part, as a kernel may
   * report for a datagram it shortened. */
  for (int i = 0; i < fake_result && i < (int)count; ++i) {
    headers[i].msg_len = (unsigned)headers[i].msg_hdr.msg_iov[0].iov_len - (i == 1 ? 7u : 0u);
  }
  return fake_result;
}

static unsigned char payload[1000];
static tonvik_udp_message batch[5];

static void fill(void) {
  for (int i = 0; i < 5; ++i) {
    batch[i].data = payload;
    batch[i].length = 100 + (uint64_t)i;
    batch[i].address[0] = 192;
    batch[i].address[1] = 0;
    batch[i].address[2] = 2;
    batch[i].address[3] = 7;
    batch[i].port = htons(5004);
    batch[i].sent = 999;
  }
}

int main(void) {
  int32_t error;

  /* Partial acceptance: the first three taken, the rest untouched at 0. */
  fill();
  fake_result = 3;
  error = -1;
  CHECK(tonvik_udp_batch(3, batch, 5, &error) == 3 && error == 0);
  CHECK(fake_calls == 1 && fake_seen_count == 5 && fake_seen_flags == MSG_DONTWAIT);
  CHECK(batch[0].sent == 100 && batch[1].sent == 101 - 7 && batch[2].sent == 102);
  CHECK(batch[3].sent == 0 && batch[4].sent == 0);
  CHECK(fake_seen_address.sin_family == AF_INET && fake_seen_address.sin_port == htons(5004) &&
        fake_seen_address.sin_addr.s_addr == htonl(0xC0000207u));

  /* Nothing accepted is not an error. */
  fill();
  fake_result = 0;
  CHECK(tonvik_udp_batch(3, batch, 5, &error) == 0 && error == 0);
  CHECK(batch[0].sent == 0);

  /* A failed call gives the system's number. */
  fill();
  fake_result = -1;
  fake_errno = EAGAIN;
  CHECK(tonvik_udp_batch(3, batch, 5, &error) == -1 && error == EAGAIN);
  CHECK(batch[0].sent == 0 && batch[4].sent == 0);

  /* More datagrams than given cannot be right. */
  fill();
  fake_result = 6;
  CHECK(tonvik_udp_batch(3, batch, 5, &error) == -1 && error == EIO);

  /* Refusals never reach the kernel. */
  fake_calls = 0;
  fill();
  batch[4].port = 0;
  CHECK(tonvik_udp_batch(3, batch, 5, &error) == -1 && error == EINVAL);
  CHECK(fake_calls == 0);

  return check_report();
}
