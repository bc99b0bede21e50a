// The automaton's birth rule: the 3 x 3 matrix of logic operations laid
// over the eight neighbour directions, the per-operation vote collectors,
// and the matrix mutations applied during a growth run.

#include <string>
#include <utility>

#include "varo.h"

namespace {

constexpr int kOpCount = 5;
constexpr int kCentre = 4;

}  // namespace

void TVaro::LoadOps(const std::int32_t ruleOps[9]) {
  // Checked before anything changes: an index outside 0..4 would address a
  // collector that does not exist.
  for (int p = 0; p < 9; ++p) {
    if (p == kCentre) continue;
    if (ruleOps[p] < 0 || ruleOps[p] >= kOpCount) {
      throw TEngineError("rule matrix entry " + std::to_string(p) + " is " +
                         std::to_string(ruleOps[p]) +
                         "; operations are 0 (OR) to 4 (TRUE)");
    }
  }
  for (int d = 0; d < 8; ++d) dirOps[d] = ruleOps[kDirMatrixPos[d]];
}

void TVaro::ResetVotes() {
  // The first vote is preset to "live": a collector that records nothing
  // then passes for every operation, so directions outside the image never
  // veto a birth.
  for (OpVote& v : opVotes) {
    v.count = 0;
    v.votes[0] = 1;
    v.result = 0;
  }
}

void TVaro::RecordVote(int d, bool live) {
  OpVote& v = opVotes[dirOps[d]];
  if (v.count >= 8) return;  // one vote per direction at most
  v.votes[v.count] = live ? 1 : 0;
  ++v.count;
}

bool TVaro::EvaluateRule() {
  bool all = true;
  for (int op = 0; op < kOpCount; ++op) {
    OpVote& v = opVotes[op];
    const int k = v.count > 0 ? v.count : 1;
    int sum = 0;
    for (int i = 0; i < k; ++i) sum += v.votes[i];
    bool verdict = true;
    switch (op) {
      case OpOr:
        verdict = sum > 0;
        break;
      case OpAnd:
        verdict = sum == k;
        break;
      case OpXor:
        verdict = (sum & 1) != 0;
        break;
      case OpNand:
        verdict = (sum >> 1) == 0;
        break;
      default:
        verdict = true;
        break;
    }
    v.result = verdict ? 1 : 0;
    all = all && verdict;
  }
  return all;
}

void TVaro::KeepOps() {}

void TVaro::RotateOps() {
  // A shift along the direction order, not a geometric rotation.
  const std::int32_t last = dirOps[7];
  for (int d = 7; d > 0; --d) dirOps[d] = dirOps[d - 1];
  dirOps[0] = last;
}

void TVaro::ShuffleOps() {
  for (int j = 1; j < 8; ++j) {
    const std::int32_t r = Random15();
    std::swap(dirOps[j], dirOps[r % (j + 1)]);
  }
}
