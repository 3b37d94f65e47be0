/* The replay self-test's synthetic messages, shared with the tests that
 * hand them to other PTP decoders. Private to the library and its tests. */
#ifndef TONVIK_PTP_REPLAY_H
#define TONVIK_PTP_REPLAY_H

#include "native/ptp/tonvik_ptp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TONVIK_PTP_REPLAY_MESSAGE_LENGTH 44u
#define TONVIK_PTP_REPLAY_MAX_MESSAGES 4u

typedef struct tonvik_ptp_replay_message {
    uint8_t bytes[TONVIK_PTP_REPLAY_MESSAGE_LENGTH];
    uint64_t monotonic_ns; /* capture time, also the receive timestamp */
} tonvik_ptp_replay_message;

/* Builds the scenario's messages (any scenario code other than 1 or 2 is the
 * baseline) and answers how many there are: 4, or 3 for follow-up-gap. */
unsigned tonvik_ptp_replay_messages(uint8_t domain, unsigned scenario,
                                    tonvik_ptp_replay_message out[TONVIK_PTP_REPLAY_MAX_MESSAGES]);

/* The capture descriptor the replay gives one of its messages. */
void tonvik_ptp_replay_descriptor(const tonvik_ptp_replay_message *message, tonvik_ptp_packet *packet);

/* Runs the replay on the given memory and leaves the final snapshot of
 * source 0 in snapshot. Answers 0, or 1 when any observer call fails. */
int32_t tonvik_ptp_replay_run(uint8_t domain, unsigned scenario, void *memory, size_t memory_length,
                              tonvik_ptp_snapshot *snapshot);

#ifdef __cplusplus
}
#endif

#endif /* TONVIK_PTP_REPLAY_H */
