// Candidate search over the waterfall, soft bit values, belief-propagation decoding of the
// (174, 91) LDPC code and the CRC-14 check.
#pragma once

#include "ftx/monitor.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tav::ftx {

struct syncCandidate {
  std::int16_t score = 0;
  std::int16_t timeOffset = 0; // whole blocks from waterfall block 0, may be negative
  std::int16_t freqOffset = 0; // tone bins above the waterfall's lowest bin
  std::uint8_t timeSub = 0;
  std::uint8_t freqSub = 0;
};

// 77 bits, most significant bit first, bits 77-79 zero.
using decodedPayload = std::array<std::uint8_t, payloadBytes>;

// The integer synchronisation score of one position.
int syncScore(const waterfall& wf, const syncCandidate& candidate);

// A min-heap of fixed capacity keeping the best candidates; ties with the weakest kept one
// lose, so among equals those found first stay.
struct candidateHeap {
  std::vector<syncCandidate> items; // capacity reserved up front, never grown past it
  int capacity = 0;
};
void candidateHeapOffer(candidateHeap& heap, const syncCandidate& candidate);
// Heap sort in place: best score first.
void candidateHeapSort(candidateHeap& heap);

// Every position scoring at least minScore, the best `capacity` of them, best first.
std::vector<syncCandidate> findCandidates(const waterfall& wf, int capacity, int minScore);

// The 174 soft values of a candidate, normalised; false when their variance is zero.
bool softValues(const waterfall& wf, const syncCandidate& candidate, float values[codeBits]);

// Sum-product decoding; true (and the code word as 0/1 bits) when every parity check holds.
bool beliefPropagation(const float values[codeBits], int maxIterations,
                       std::uint8_t bits[codeBits]);

// Soft values, belief propagation and CRC; FT4 payloads are unscrambled after the check.
std::optional<decodedPayload> decodeCandidate(const waterfall& wf, const syncCandidate& candidate,
                                              int maxIterations);

// The CRC check of a decoded code word (first 91 bits), giving its 77-bit payload as sent
// (still scrambled for FT4).
std::optional<decodedPayload> checkCRC(const std::uint8_t bits[codeBits]);

} // namespace tav::ftx
