#define _GNU_SOURCE
#include "udp_batch.h"

#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

int32_t tonvik_udp_batch(int32_t fd, tonvik_udp_message* messages, size_t count, int32_t* error) {
  /* Working records for the largest batch, on this call's own stack
   * (about 96 KiB); only the entries in use are written. */
  struct mmsghdr headers[TONVIK_UDP_BATCH_MAX];
  struct sockaddr_in addresses[TONVIK_UDP_BATCH_MAX];
  struct iovec vectors[TONVIK_UDP_BATCH_MAX];

  if (error == NULL) return -1;
  *error = 0;
  /* The kernel would silently cap a call at 1,024 datagrams: refuse more here. */
  if (fd < 0 || messages == NULL || count == 0 || count > TONVIK_UDP_BATCH_MAX) {
    *error = EINVAL;
    return -1;
  }

  for (size_t i = 0; i < count; ++i) {
    tonvik_udp_message* m = &messages[i];
    if (m->data == NULL || m->length == 0 || m->length > TONVIK_UDP_BATCH_MAX_LENGTH || m->port == 0) {
      *error = EINVAL;
      return -1;
    }
    m->sent = 0;

    memset(&addresses[i], 0, sizeof addresses[i]);
    addresses[i].sin_family = AF_INET;
    addresses[i].sin_port = m->port;
    memcpy(&addresses[i].sin_addr.s_addr, m->address, 4);

    vectors[i].iov_base = (void*)m->data;
    vectors[i].iov_len = (size_t)m->length;

    memset(&headers[i], 0, sizeof headers[i]);
    headers[i].msg_hdr.msg_name = &addresses[i];
    headers[i].msg_hdr.msg_namelen = sizeof addresses[i];
    headers[i].msg_hdr.msg_iov = &vectors[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }

  /* An error after the first datagram is not reported by the kernel: the
   * call returns the accepted prefix, and the next offer brings it out. */
  int result = sendmmsg(fd, headers, (unsigned int)count, MSG_DONTWAIT);
  if (result < 0) {
    *error = errno;
    return -1;
  }
  if ((size_t)result > count) {
    *error = EIO;
    return -1;
  }
  for (int i = 0; i < result; ++i) messages[i].sent = headers[i].msg_len;
  return result;
}
