/*
 * Finds FT8 and FT4 signal candidates in a magnitude waterfall and decodes them. findCandidates
 * scores every time and frequency offset, at each sub-step, by how far the expected sync tones
 * stand out from their neighbours, and keeps the best scores in a bounded min-heap.
 * decodeCandidate turns one candidate's data symbols into soft bit values. It then runs message
 * passing over the parity-check graph built at compile time, and it accepts a word only when every
 * check passes and the CRC matches.
 */
#include "ftx/candidates.h"

#include <cmath>
#include <utility>

namespace tav::ftx {

namespace {

// The parity-check structure in 0-based form, with cross indices so that both message
// passes are plain array walks.
struct ldpcGraph {
  int checkSize[parityChecks];
  int checkBits[parityChecks][7];
  int checkSlot[parityChecks][7]; // which of the bit's three checks this check is
  int bitChecks[codeBits][3];
  int bitMember[codeBits][3]; // the bit's index among the check's members
};

constexpr ldpcGraph buildGraph() {
  ldpcGraph g{};
  for (int m = 0; m < parityChecks; ++m) {
    int size = 0;
    for (int i = 0; i < 7; ++i) {
      const int bit = ftxdata::ldpcNm[m][i];
      // ldpcNm is 1-based, with 0 padding checks that have fewer than seven members.
      if (bit == 0) continue;
      g.checkBits[m][size++] = bit - 1;
    }
    g.checkSize[m] = size;
  }
  for (int n = 0; n < codeBits; ++n) {
    for (int k = 0; k < 3; ++k)
      g.bitChecks[n][k] = ftxdata::ldpcMn[n][k] - 1;
  }
  // The cross indices pair up: if checkBits[m][i] is bit n and bitChecks[n][k] is check m, then
  // checkSlot[m][i] is k and bitMember[n][k] is i.
  for (int m = 0; m < parityChecks; ++m) {
    for (int i = 0; i < g.checkSize[m]; ++i) {
      const int n = g.checkBits[m][i];
      for (int k = 0; k < 3; ++k) {
        if (g.bitChecks[n][k] == m) {
          g.checkSlot[m][i] = k;
          g.bitMember[n][k] = i;
        }
      }
    }
  }
  return g;
}

constexpr ldpcGraph graph = buildGraph();

float tanhApprox(float x) {
  if (x < -4.97f) return -1.0f;
  if (x > 4.97f) return 1.0f;
  const float x2 = x * x;
  return x * (945.0f + x2 * (105.0f + x2)) / (945.0f + x2 * (420.0f + 15.0f * x2));
}

float atanhApprox(float x) {
  const float x2 = x * x;
  return x * (945.0f + x2 * (-735.0f + 64.0f * x2)) / (945.0f + x2 * (-1050.0f + 225.0f * x2));
}

int failedChecks(const std::uint8_t bits[codeBits]) {
  int failed = 0;
  for (int m = 0; m < parityChecks; ++m) {
    int parity = 0;
    for (int i = 0; i < graph.checkSize[m]; ++i)
      parity ^= bits[graph.checkBits[m][i]];
    failed += parity;
  }
  return failed;
}

// Sync pattern of one frame: groups of groupLength symbols, each starting at groupStart, with each
// symbol's expected tone read from costas out of tones possible tones.
struct frameLayout {
  int tones;
  int groupLength;
  int groups;
  int groupStart[4];
  const std::uint8_t* costas[4];
};

const frameLayout& layoutOf(protocol p) {
  static const frameLayout ft8{
      8,
      7,
      3,
      {0, 36, 72, 0},
      {ftxdata::ft8Costas, ftxdata::ft8Costas, ftxdata::ft8Costas, ftxdata::ft8Costas}};
  static const frameLayout ft4{
      4,
      4,
      4,
      {1, 34, 67, 100},
      {ftxdata::ft4Costas[0], ftxdata::ft4Costas[1], ftxdata::ft4Costas[2], ftxdata::ft4Costas[3]}};
  // Any protocol other than FT8 gets the FT4 layout; FT8 uses only three of the four group slots.
  return p == protocol::FT8 ? ft8 : ft4;
}

// Index of the candidate's base cell; negative when the candidate starts before block 0.
long baseCell(const waterfall& wf, const syncCandidate& c) {
  // A negative timeOffset can make this negative, so it is computed as long; callers read only
  // symbols whose block lies inside the waterfall.
  return ((static_cast<long>(c.timeOffset) * wf.timeOversampling + c.timeSub) *
              wf.freqOversampling +
          c.freqSub) *
             wf.numBins +
         c.freqOffset;
}

// Min-heap on score: the root holds the lowest score kept.
void siftUp(std::vector<syncCandidate>& items, int i) {
  while (i > 0) {
    const int parent = (i - 1) / 2;
    if (!(items[i].score < items[parent].score)) break;
    std::swap(items[i], items[parent]);
    i = parent;
  }
}

void siftDown(std::vector<syncCandidate>& items, int i, int size) {
  for (;;) {
    const int left = 2 * i + 1;
    if (left >= size) return;
    int child = left;
    if (left + 1 < size && items[left + 1].score < items[left].score) child = left + 1;
    if (!(items[child].score < items[i].score)) return;
    std::swap(items[child], items[i]);
    i = child;
  }
}

} // namespace

int syncScore(const waterfall& wf, const syncCandidate& candidate) {
  const frameLayout& layout = layoutOf(wf.protocol);
  const long base = baseCell(wf, candidate);
  const long stride = wf.blockStride;
  const std::uint8_t* mag = wf.mag.data();
  int sum = 0;
  int count = 0;
  for (int g = 0; g < layout.groups; ++g) {
    for (int k = 0; k < layout.groupLength; ++k) {
      const int p = layout.groupStart[g] + k;
      const int a = candidate.timeOffset + p;
      if (a < 0) continue;
      // Blocks before the start are skipped one at a time; once a passes the end, every later
      // symbol of the group does too, so the group stops there.
      if (a >= wf.numBlocks) break;
      const int tone = layout.costas[g][k];
      const long cell = base + p * stride + tone;
      const int x = mag[cell];
      // Each comparison adds the tone cell minus one neighbour: the adjacent tones in frequency,
      // and the previous and next symbols of the same group in time, staying inside the tone
      // range, the group and the waterfall.
      if (tone > 0) {
        sum += x - mag[cell - 1];
        ++count;
      }
      if (tone < layout.tones - 1) {
        sum += x - mag[cell + 1];
        ++count;
      }
      if (k > 0 && a > 0) {
        sum += x - mag[cell - stride];
        ++count;
      }
      if (k + 1 < layout.groupLength && a + 1 < wf.numBlocks) {
        sum += x - mag[cell + stride];
        ++count;
      }
    }
  }
  // The score is the mean difference, truncated toward zero, or 0 when nothing was compared.
  // Example: differences 10, 6 and 5 give 21 / 3 = 7.
  return count == 0 ? 0 : sum / count;
}

void candidateHeapOffer(candidateHeap& heap, const syncCandidate& candidate) {
  if (heap.capacity <= 0) return;
  auto& items = heap.items;
  if (static_cast<int>(items.size()) == heap.capacity) {
    // When the heap is full, a candidate must beat the lowest kept score, so ties keep the earlier
    // candidate; the root is then removed and the newcomer is inserted.
    if (!(candidate.score > items[0].score)) return;
    items[0] = items.back();
    items.pop_back();
    siftDown(items, 0, static_cast<int>(items.size()));
  }
  items.push_back(candidate);
  siftUp(items, static_cast<int>(items.size()) - 1);
}

void candidateHeapSort(candidateHeap& heap) {
  auto& items = heap.items;
  for (int unsorted = static_cast<int>(items.size()); unsorted > 1;) {
    // Moving each minimum to the end leaves the items in descending score order, best first.
    std::swap(items[0], items[unsorted - 1]);
    --unsorted;
    siftDown(items, 0, unsorted);
  }
}

std::vector<syncCandidate> findCandidates(const waterfall& wf, int capacity, int minScore) {
  candidateHeap heap;
  heap.capacity = capacity;
  if (capacity > 0) heap.items.reserve(capacity);
  const int tones = layoutOf(wf.protocol).tones;
  // timeOffset runs from -10 up to, but not including, this bound; freqOffset keeps all the tones
  // inside numBins.
  const int timeEnd = wf.protocol == protocol::FT8 ? 20 : wf.numBlocks - 95;
  syncCandidate c;
  for (int timeSub = 0; timeSub < wf.timeOversampling; ++timeSub) {
    for (int freqSub = 0; freqSub < wf.freqOversampling; ++freqSub) {
      for (int timeOffset = -10; timeOffset < timeEnd; ++timeOffset) {
        for (int freqOffset = 0; freqOffset + tones <= wf.numBins; ++freqOffset) {
          c.timeSub = static_cast<std::uint8_t>(timeSub);
          c.freqSub = static_cast<std::uint8_t>(freqSub);
          c.timeOffset = static_cast<std::int16_t>(timeOffset);
          c.freqOffset = static_cast<std::int16_t>(freqOffset);
          const int score = syncScore(wf, c);
          if (score < minScore) continue;
          c.score = static_cast<std::int16_t>(score);
          candidateHeapOffer(heap, c);
        }
      }
    }
  }
  candidateHeapSort(heap);
  return std::move(heap.items);
}

bool softValues(const waterfall& wf, const syncCandidate& candidate, float values[codeBits]) {
  const bool ft8 = wf.protocol == protocol::FT8;
  const long base = baseCell(wf, candidate);
  const std::uint8_t* mag = wf.mag.data();
  const int symbols = ft8 ? ft8DataSymbols : ft4DataSymbols;
  const int bitsPerSymbol = ft8 ? 3 : 2;
  for (int k = 0; k < symbols; ++k) {
    const int p = ft8 ? ft8DataPosition(k) : ft4DataPosition(k);
    const int a = candidate.timeOffset + p;
    float* out = values + k * bitsPerSymbol;
    // Symbols outside the waterfall give zero, which favours neither bit value.
    if (a < 0 || a >= wf.numBlocks) {
      for (int b = 0; b < bitsPerSymbol; ++b)
        out[b] = 0.0f;
      continue;
    }
    const long cell = base + static_cast<long>(p) * wf.blockStride;
    float s[8];
    for (int j = 0; j < (1 << bitsPerSymbol); ++j) {
      const int tone = ft8 ? ftxdata::ft8Gray[j] : ftxdata::ft4Gray[j];
      // j is the symbol value and tone its Gray-mapped tone; magnitudes map linearly, so 200 gives
      // 200 * 0.5 - 120 = -20.
      s[j] = static_cast<float>(mag[cell + tone]) * 0.5f - 120.0f;
    }
    auto max2 = [](float a, float b) { return a > b ? a : b; };
    auto max4 = [&](float a, float b, float c, float d) { return max2(max2(a, b), max2(c, d)); };
    if (ft8) {
      // Each bit is the best tone with that bit of j set minus the best tone with it clear, and a
      // positive value favours 1. For example, FT8 bit 0 is the top bit of j, so it compares j =
      // 4..7 against j = 0..3.
      out[0] = max4(s[4], s[5], s[6], s[7]) - max4(s[0], s[1], s[2], s[3]);
      out[1] = max4(s[2], s[3], s[6], s[7]) - max4(s[0], s[1], s[4], s[5]);
      out[2] = max4(s[1], s[3], s[5], s[7]) - max4(s[0], s[2], s[4], s[6]);
    } else {
      out[0] = max2(s[2], s[3]) - max2(s[0], s[1]);
      out[1] = max2(s[1], s[3]) - max2(s[0], s[2]);
    }
  }

  float sum = 0.0f;
  float squares = 0.0f;
  for (int i = 0; i < codeBits; ++i) {
    sum += values[i];
    squares += values[i] * values[i];
  }
  constexpr float inverseCount = 1.0f / codeBits;
  const float variance = (squares - sum * sum * inverseCount) * inverseCount;
  // Fails when all values are equal or the variance is not a number.
  if (!(variance > 0.0f)) return false;
  // Scaling by sqrt(24 / variance) leaves the values with variance 24, whatever the signal level.
  const float factor = std::sqrt(24.0f / variance);
  for (int i = 0; i < codeBits; ++i)
    values[i] *= factor;
  return true;
}

bool beliefPropagation(const float values[codeBits], int maxIterations,
                       std::uint8_t bits[codeBits]) {
  float toBit[codeBits][3] = {};       // check-to-bit messages
  float toCheck[parityChecks][7] = {}; // bit-to-check messages, tanh domain
  // Lowest count of failed checks seen so far; only 0 yields true, and with maxIterations of 0 or
  // less it stays at parityChecks.
  int best = parityChecks;
  for (int iteration = 0; iteration < maxIterations; ++iteration) {
    bool anyOne = false;
    for (int n = 0; n < codeBits; ++n) {
      const float total = values[n] + toBit[n][0] + toBit[n][1] + toBit[n][2];
      bits[n] = total > 0.0f ? 1 : 0;
      anyOne = anyOne || bits[n];
    }
    // An all-zero decision stops the search as a failure, because best is not updated on this
    // path.
    if (!anyOne) break;
    const int failed = failedChecks(bits);
    if (failed < best) best = failed;
    if (failed == 0) break;

    for (int m = 0; m < parityChecks; ++m) {
      for (int i = 0; i < graph.checkSize[m]; ++i) {
        const int n = graph.checkBits[m][i];
        const int self = graph.checkSlot[m][i];
        // The bit-to-check message is the channel value plus the bit's messages from its other two
        // checks, leaving out this check; it is stored as tanh(-t/2).
        float t = values[n];
        for (int k = 0; k < 3; ++k) {
          if (k != self) t += toBit[n][k];
        }
        toCheck[m][i] = tanhApprox(-t / 2.0f);
      }
    }
    for (int n = 0; n < codeBits; ++n) {
      for (int k = 0; k < 3; ++k) {
        const int m = graph.bitChecks[n][k];
        const int self = graph.bitMember[n][k];
        float product = 1.0f;
        for (int i = 0; i < graph.checkSize[m]; ++i) {
          if (i != self) product *= toCheck[m][i];
        }
        toBit[n][k] = -2.0f * atanhApprox(product);
      }
    }
  }
  return best == 0;
}

std::optional<decodedPayload> checkCRC(const std::uint8_t bits[codeBits]) {
  std::uint8_t bytes[12] = {};
  // Message bits are packed most significant bit first: bit i goes into byte i / 8 at mask 0x80 >>
  // (i % 8).
  for (int i = 0; i < messageBits; ++i) {
    if (bits[i]) bytes[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  }
  // The 14 received CRC bits are bits 77 to 90: the low 3 bits of byte 9, all of byte 10 and the
  // top 3 bits of byte 11. They are cleared in bytes 9 and 10 before the CRC is recomputed.
  const int received = ((bytes[9] & 0x07) << 11) | (bytes[10] << 3) | (bytes[11] >> 5);
  bytes[9] &= 0xF8;
  bytes[10] = 0;
  if (crc14(bytes, 82) != received) return std::nullopt;
  decodedPayload payload;
  for (int i = 0; i < payloadBytes; ++i)
    payload[i] = bytes[i];
  return payload;
}

std::optional<decodedPayload> decodeCandidate(const waterfall& wf, const syncCandidate& candidate,
                                              int maxIterations) {
  float values[codeBits];
  if (!softValues(wf, candidate, values)) return std::nullopt;
  std::uint8_t bits[codeBits];
  if (!beliefPropagation(values, maxIterations, bits)) return std::nullopt;
  auto payload = checkCRC(bits);
  // FT4 scrambles before the CRC, so the check runs on the received bits first.
  if (payload && wf.protocol == protocol::FT4) {
    for (int i = 0; i < payloadBytes; ++i)
      (*payload)[i] ^= ft4Xor[i];
  }
  return payload;
}

} // namespace tav::ftx
