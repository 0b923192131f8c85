/*
 * Keeps a thread's waiting signals in one fixed array of records, linked by index into a queue in
 * sequence order and a free list. Enqueueing moves a record from the free list to its place in the
 * queue; the dequeue, take and discard paths walk the queue and give records back through
 * unlinkRecord. counts and pendingSet summarise the queue and must change together with it,
 * because the pending tests read them instead of walking the list.
 */
#include "runtime/signal_queue.h"

#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"

namespace {

u32 pendingSequenceCounter;

u32 realtimeRecordCount(const PendingSignalQueue* q) {
  u32 n = 0;
  for (u32 sig = kFirstRealtimeSignal; sig < kSignalNumbers; sig++) n += q->counts[sig];
  return n;
}

// Unlinks record i, whose predecessor is prev (-1 at the head), and puts it
// at the head of the free list.
void unlinkRecord(PendingSignalQueue* q, s32 prev, s32 i) {
  PendingSignal* r = &q->records[i];
  if (prev < 0)
    q->head = r->next;
  else
    q->records[prev].next = r->next;
  if (q->tail == i) q->tail = prev;
  u32 sig = (u32)r->info.signo;
  // The set bit goes only with the last record of its signal: with two records of signal 34
  // queued, the first unlink leaves the bit set.
  if (sig < kSignalNumbers && q->counts[sig] > 0 && --q->counts[sig] == 0) q->pendingSet &= ~sigBit(sig);
  r->next = q->freeHead;
  q->freeHead = i;
  q->count--;
}

}  // namespace

u32 nextPendingSequence() { return ++pendingSequenceCounter; }

PendingSignalQueue* newPendingSignalQueue() {
  PendingSignalQueue* q = (PendingSignalQueue*)runtimeAlloc(sizeof(PendingSignalQueue));
  if (!q) return nullptr;
  rtMemset(q, 0, sizeof *q);
  q->areaBytes = kPendingRecords * sizeof(PendingSignal);
  q->records = (PendingSignal*)runtimeAlloc(q->areaBytes);
  if (!q->records) {
    runtimeFree(q);
    return nullptr;
  }
  rtMemset(q->records, 0, q->areaBytes);
  for (u32 i = 0; i < kPendingRecords; i++) q->records[i].next = i + 1 < kPendingRecords ? (s32)(i + 1) : -1;
  q->freeHead = 0;
  // Index 0 is a real record, so the zeroed ends must become -1 to mean empty.
  q->head = q->tail = -1;
  return q;
}

void freePendingSignalQueue(PendingSignalQueue* q) {
  if (!q) return;
  runtimeFree(q->records);
  runtimeFree(q);
}

bool enqueuePendingSignal(PendingSignalQueue* q, const HostSiginfo* info, u32 sequence, const u64* mask) {
  u32 sig = (u32)info->signo;
  // Keeps sig inside counts and sigBit's shift within 0 to 63; a negative signo turns into a large
  // u32 and fails here too.
  if (sig < 1 || sig > 64) return false;
  if (sig < kFirstRealtimeSignal) {
    if (q->counts[sig] != 0) return true;  // one record per standard signal
  } else if (realtimeRecordCount(q) >= kRealtimeRecords) {
    return false;
  }
  s32 i = q->freeHead;
  // The two limits above keep this from running dry: 31 standard plus 33 real-time records make
  // 64.
  if (i < 0) fatalStop();
  PendingSignal* r = &q->records[i];
  q->freeHead = r->next;
  rtMemcpy(&r->info, info, sizeof r->info);
  r->sequence = sequence;
  r->maskValid = mask ? 1 : 0;
  r->mask = mask ? *mask : 0;
  // After every record with a lower sequence number.
  s32 prev = -1, at = q->head;
  // With 3 and 7 queued, sequence 5 stops at 7 with prev on 3 and is linked between them.
  while (at >= 0 && q->records[at].sequence < sequence) {
    prev = at;
    at = q->records[at].next;
  }
  r->next = at;
  if (prev < 0)
    q->head = i;
  else
    q->records[prev].next = i;
  if (at < 0) q->tail = i;
  q->counts[sig]++;
  q->count++;
  q->pendingSet |= sigBit(sig);
  return true;
}

u32 dequeuePendingSignal(PendingSignalQueue* q, u64 blocked, HostSiginfo* info, u32* maskValid, u64* mask,
                         u32* sequence) {
  if (!q || (q->pendingSet & ~blocked) == 0) return 0;
  for (s32 prev = -1, i = q->head; i >= 0; prev = i, i = q->records[i].next) {
    PendingSignal* r = &q->records[i];
    u32 sig = (u32)r->info.signo;
    if (blocked & sigBit(sig)) continue;
    if (info) rtMemcpy(info, &r->info, sizeof *info);
    if (maskValid) *maskValid = r->maskValid;
    if (mask) *mask = r->mask;
    if (sequence) *sequence = r->sequence;
    unlinkRecord(q, prev, i);
    return sig;
  }
  return 0;
}

u32 takePendingSignalIn(PendingSignalQueue* q, u64 set, HostSiginfo* info) {
  if (!q || (q->pendingSet & set) == 0) return 0;
  for (s32 prev = -1, i = q->head; i >= 0; prev = i, i = q->records[i].next) {
    u32 sig = (u32)q->records[i].info.signo;
    if (!(set & sigBit(sig))) continue;
    if (info) rtMemcpy(info, &q->records[i].info, sizeof *info);
    unlinkRecord(q, prev, i);
    return sig;
  }
  return 0;
}

void discardPendingSignal(PendingSignalQueue* q, u32 sig) {
  if (!q || sig < 1 || sig > 64 || q->counts[sig] == 0) return;
  s32 prev = -1, i = q->head;
  while (i >= 0) {
    // Read before unlinkRecord, which reuses next as the free-list link.
    s32 next = q->records[i].next;
    if ((u32)q->records[i].info.signo == sig)
      unlinkRecord(q, prev, i);
    else
      prev = i;
    i = next;
  }
}

bool hasDeliverablePending(const PendingSignalQueue* q, u64 blocked) { return q && (q->pendingSet & ~blocked) != 0; }

void copyPendingSet(const PendingSignalQueue* q, u32 words, u32* out) {
  for (u32 i = 0; i < words; i++) out[i] = 0;
  if (!q) return;
  // Signal 34 is bit 33 of the set, so it lands in bit 1 of out[1]; words past the second stay
  // zero.
  for (u32 i = 0; i < words && i < 2; i++) out[i] = (u32)(q->pendingSet >> (32 * i));
}
