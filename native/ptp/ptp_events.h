/* Read-back of the stored events, for the library's own tests. The public
 * interface offers only the count of events that could not be stored. */
#ifndef TONVIK_PTP_EVENTS_H
#define TONVIK_PTP_EVENTS_H

#include "native/ptp/tonvik_ptp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of stored events of a live state (0 otherwise). */
uint32_t tonvik_ptp_event_count(const tonvik_ptp_state *state);

/* Copies the stored event at position index (0 = oldest); 0, or -1 when the
 * state is not live, out is null or index is not below the count. */
int32_t tonvik_ptp_event_at(const tonvik_ptp_state *state, uint32_t index, tonvik_ptp_event *out);

#ifdef __cplusplus
}
#endif

#endif /* TONVIK_PTP_EVENTS_H */
