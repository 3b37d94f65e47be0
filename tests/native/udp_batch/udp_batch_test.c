/* The batch sender on real loopback sockets. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "check.h"
#include "udp_batch.h"

/* Both sockets are bound to loopback on a kernel-chosen port. */
static int sender;
static int receiver;
static uint16_t receiver_port; /* network order */
/* One byte beyond the largest length, so an over-long entry still points at real memory; the batch
   likewise holds one entry past the maximum count. */
static unsigned char payload[TONVIK_UDP_BATCH_MAX_LENGTH + 1];
static tonvik_udp_message batch[TONVIK_UDP_BATCH_MAX + 1];

/* Binds port 0 (left by the memset) so the kernel picks a free port, then reads it back with
   getsockname. The socket is non-blocking so drain can stop when the queue is empty. Failure exits
   with 2, apart from check_report's 1. */
static int open_bound(uint16_t* port_out) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, (struct sockaddr*)&sa, sizeof sa) != 0) {
    perror("socket");
    exit(2);
  }
  socklen_t len = sizeof sa;
  getsockname(fd, (struct sockaddr*)&sa, &len);
  if (port_out) *port_out = sa.sin_port;
  return fd;
}

static void fill(size_t count, uint64_t length) {
  for (size_t i = 0; i < count; ++i) {
    batch[i].data = payload;
    batch[i].length = length;
    batch[i].address[0] = 127;
    batch[i].address[1] = 0;
    batch[i].address[2] = 0;
    batch[i].address[3] = 1;
    batch[i].port = receiver_port;
    /* Nonzero padding is set on purpose; the accepted sends below show it does not cause a
       refusal. */
    batch[i].padding = 0xFFFF;
    /* A marker value that shows which entries the call reset to 0 and which it never reached. */
    batch[i].sent = 12345;
  }
}

/* Datagrams waiting at the receiver (drains them). */
static int drain(void) {
  /* Larger than any datagram, so each recv takes one whole datagram. */
  static unsigned char buffer[65536];
  int n = 0;
  while (recv(receiver, buffer, sizeof buffer, 0) >= 0) ++n;
  return n;
}

static void expect_refused(size_t count, const char* what) {
  int32_t error = 0;
  int32_t k = tonvik_udp_batch(sender, batch, count, &error);
  if (k != -1 || error != EINVAL) fprintf(stderr, "not refused: %s (k=%d error=%d)\n", what, k, error);
  CHECK(k == -1 && error == EINVAL);
  CHECK(drain() == 0);
}

int main(void) {
  sender = open_bound(NULL);
  receiver = open_bound(&receiver_port);
  /* Room for the full batch of 1,024 datagrams to queue before drain reads them; the result of
     setsockopt is not checked. */
  int big = 8 * 1024 * 1024;
  setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  memset(payload, 0xA5, sizeof payload);

  /* Refusals of the call itself. */
  fill(TONVIK_UDP_BATCH_MAX + 1, 100);
  /* A null error pointer is refused without touching any entry. */
  CHECK(tonvik_udp_batch(sender, batch, 1, NULL) == -1);
  CHECK(batch[0].sent == 12345); /* nothing touched */
  CHECK(drain() == 0);
  expect_refused(0, "count 0");
  expect_refused(TONVIK_UDP_BATCH_MAX + 1, "count 1025");
  {
    int32_t error = 0;
    CHECK(tonvik_udp_batch(-1, batch, 1, &error) == -1 && error == EINVAL);
    error = 0;
    CHECK(tonvik_udp_batch(sender, NULL, 1, &error) == -1 && error == EINVAL);
  }

  /* One bad entry refuses the whole batch before anything is sent. */
  fill(8, 100);
  batch[7].port = 0;
  expect_refused(8, "port 0 in the last entry");
  /* Entries checked before the bad one were already reset to 0. */
  CHECK(batch[0].sent == 0 && batch[6].sent == 0); /* checked entries were reset */
  fill(8, 100);
  batch[3].length = 0;
  expect_refused(8, "length 0");
  /* Checking stops at the bad entry, so later entries keep the marker. */
  CHECK(batch[2].sent == 0 && batch[4].sent == 12345); /* stopped at the bad entry */
  fill(8, 100);
  batch[5].length = TONVIK_UDP_BATCH_MAX_LENGTH + 1;
  expect_refused(8, "length 65,508");
  fill(8, 100);
  batch[1].data = NULL;
  expect_refused(8, "null data");

  /* The largest datagram is accepted whole. */
  fill(1, TONVIK_UDP_BATCH_MAX_LENGTH);
  {
    int32_t error = -1;
    int32_t k = tonvik_udp_batch(sender, batch, 1, &error);
    CHECK(k == 1 && error == 0);
    CHECK(batch[0].sent == TONVIK_UDP_BATCH_MAX_LENGTH);
    CHECK(drain() == 1);
  }

  /* A full batch of 1,024 goes in one call, each entry with its own length. */
  fill(TONVIK_UDP_BATCH_MAX, 300);
  /* Lengths cycle from 1 to 300: entry 299 gets 300 and entry 300 gets 1. */
  for (size_t i = 0; i < TONVIK_UDP_BATCH_MAX; ++i) batch[i].length = 1 + i % 300;
  {
    int32_t error = -1;
    int32_t k = tonvik_udp_batch(sender, batch, TONVIK_UDP_BATCH_MAX, &error);
    CHECK(k == TONVIK_UDP_BATCH_MAX && error == 0);
    int all = 1;
    for (size_t i = 0; i < TONVIK_UDP_BATCH_MAX; ++i) all &= batch[i].sent == 1 + i % 300;
    CHECK(all);
    CHECK(drain() == TONVIK_UDP_BATCH_MAX);
  }

  /* A failed system call gives the kernel's own errno. */
  {
    int pipe_fds[2];
    /* A pipe's write end is a valid descriptor but not a socket, so it passes the library's checks
       and the kernel refuses it with ENOTSOCK. */
    CHECK(pipe2(pipe_fds, O_CLOEXEC) == 0);
    fill(2, 10);
    int32_t error = 0;
    int32_t k = tonvik_udp_batch(pipe_fds[1], batch, 2, &error);
    CHECK(k == -1 && error == ENOTSOCK);
    CHECK(batch[0].sent == 0 && batch[1].sent == 0);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
  }

  close(sender);
  close(receiver);
  return check_report();
}
