#include "mbr/best_plan.h"

#include <algorithm>
#include <vector>

#include "mbr/plan_view.h"

// The kept partitions of a writable plan, taken in disk order, form one path: primaries, then
// the logicals, then primaries again, each starting after the one before ends, a logical one
// sector later still (its EBR). So the search is a longest-path walk in disk order whose state
// says where on the path it is and how many primaries it took. The partitions that may come
// before a given one are those ending before it: a prefix in the order of last sectors, whose best
// scores are gathered as the walk moves on, so every partition is visited a fixed number of times.
namespace {

// Before the logicals (0 to 4 primaries), among them (0 to 3), after them (1 to 3).
enum Phase { BeforeLogicals = 0, AmongLogicals = 1, AfterLogicals = 2 };
constexpr int kStates = 12;
constexpr int kPhaseOf[kStates] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2};
constexpr int kPrimariesOf[kStates] = {0, 1, 2, 3, 4, 0, 1, 2, 3, 1, 2, 3};
constexpr int kMostPrimariesBesideLogicals = 3;
constexpr int kMostPrimaries = 4;

int StateOf(int phase, int primaries) {
  if (phase == BeforeLogicals) return primaries;
  if (phase == AmongLogicals) return 5 + primaries;
  return 8 + primaries;
}

// The state after taking a primary (or a logical) in `state`, or -1 when that is not allowed.
int AfterPrimary(int state) {
  const int phase = kPhaseOf[state];
  const int primaries = kPrimariesOf[state] + 1;
  if (phase == BeforeLogicals) return primaries <= kMostPrimaries ? StateOf(phase, primaries) : -1;
  return primaries <= kMostPrimariesBesideLogicals ? StateOf(AfterLogicals, primaries) : -1;
}

int AfterLogical(int state) {
  const int phase = kPhaseOf[state];
  if (phase == AfterLogicals) return -1;
  if (phase == BeforeLogicals && kPrimariesOf[state] > kMostPrimariesBesideLogicals) return -1;
  return StateOf(AmongLogicals, kPrimariesOf[state]);
}

// A path's score, compared in this order: the outranked partitions it keeps, fewest first (a
// remnant is no partition to keep over the filesystem it lies in); its rank, which counts kept partitions first, then
// kept ones whose role is the loaded one minus kept ones that were loaded omitted (together: the
// fewest changes of loaded inclusion); then the sectors its partitions hold; then loaded logicals
// made primary rather than loaded primaries made logical (a system partition made logical no
// longer boots).
constexpr int64_t kSameRoleWeight = 256;  // more than 128 partitions can add in the last place
constexpr int64_t kKeptWeight = int64_t{1} << 20;  // more than 128 partitions can add below it
constexpr int64_t kNoRank = INT64_MIN / 4;

struct Score {
  int outranked = 0;
  int64_t rank = kNoRank;
  uint64_t sectors = 0;
  int madePrimary = 0;
};

bool Reachable(const Score& score) { return score.rank != kNoRank; }

// Of two plans equal in partitions kept and in changes, the one keeping more sectors: of two
// overlapping partitions the larger stays, whichever slot holds it.
bool KeepsMoreSectors(const Score& a, const Score& b) { return a.sectors > b.sectors; }

bool Outranks(const Score& a, const Score& b) {
  if (Reachable(a) != Reachable(b)) return Reachable(a);
  if (a.outranked != b.outranked) return a.outranked < b.outranked;
  if (a.rank != b.rank) return a.rank > b.rank;
  if (a.sectors != b.sectors) return KeepsMoreSectors(a, b);
  return a.madePrimary > b.madePrimary;
}

// `score` with one more partition of `sectors` sectors, loaded as `loaded`, taken as `role`.
Score With(Score score, PartInclusion loaded, PartInclusion role, uint64_t sectors, bool outranked) {
  score.outranked += outranked;
  score.rank += kKeptWeight + (loaded == role ? kSameRoleWeight : loaded == Omitted ? -kSameRoleWeight : 0);
  score.sectors += sectors;
  score.madePrimary += loaded == Logical && role == Primary;
  return score;
}

int KeptIn(int64_t rank) { return static_cast<int>((rank + kKeptWeight / 2) / kKeptWeight); }

struct Reached {
  Score score;
  int from = -1;  // the partition before on the path, -1 at the start
  int fromState = 0;
};


// The best plan whose logicals all start at `lowestStart` or later and end by `highestLast`: its
// score (the kept partitions in its rank counting no more than the 124 logicals the table holds);
// the plan in `plan`, how many it keeps in `*keptOut`.
Score SearchPlan(const PlanCandidate* candidates, int count, uint64_t lowestStart, uint64_t highestLast,
                   PartInclusion* plan, int* keptOut) {
  for (int i = 0; i < count; ++i) plan[i] = Omitted;
  *keptOut = 0;
  if (count <= 0) return Score{0, 0};

  std::vector<int> byStart(count);
  std::vector<int> byLast(count);
  for (int i = 0; i < count; ++i) byStart[i] = byLast[i] = i;
  std::sort(byStart.begin(), byStart.end(), [&](int a, int b) {
    return candidates[a].start != candidates[b].start ? candidates[a].start < candidates[b].start : a < b;
  });
  std::sort(byLast.begin(), byLast.end(), [&](int a, int b) {
    return candidates[a].last != candidates[b].last ? candidates[a].last < candidates[b].last : a < b;
  });

  std::vector<Reached> reached(static_cast<size_t>(count) * kStates);
  auto at = [&](int i, int state) -> Reached& { return reached[static_cast<size_t>(i) * kStates + state]; };

  // The best path end in every state among the partitions a primary (or a logical) may follow;
  // the empty path is there from the start.
  Reached beforePrimary[kStates];
  Reached beforeLogical[kStates];
  beforePrimary[0].score = beforeLogical[0].score = Score{0, 0};
  auto gather = [&](Reached* best, int i) {
    for (int state = 0; state < kStates; ++state) {
      if (Outranks(at(i, state).score, best[state].score)) best[state] = {at(i, state).score, i, state};
    }
  };
  auto take = [&](int j, const Reached* best, int (*after)(int), PartInclusion role) {
    const PlanCandidate& part = candidates[j];
    // The first logical's EBR is where the extended partition starts, which its entry must hold.
    const bool mayOpenChain = part.start - 1 <= kLast32BitSector;
    for (int state = 0; state < kStates; ++state) {
      const int next = after(state);
      if (!Reachable(best[state].score) || next < 0) continue;
      if (role == Logical && kPhaseOf[state] == BeforeLogicals && !mayOpenChain) continue;
      const Score score = With(best[state].score, part.loaded, role, part.last - part.start + 1, part.outranked);
      Reached& target = at(j, next);
      if (Outranks(score, target.score)) target = {score, best[state].from, best[state].fromState};
    }
  };

  int primaryFront = 0;
  int logicalFront = 0;
  for (int j : byStart) {
    const PlanCandidate& part = candidates[j];
    // A primary may follow a partition ending before it; a logical one ending a sector earlier.
    while (primaryFront < count && candidates[byLast[primaryFront]].last < part.start) gather(beforePrimary, byLast[primaryFront++]);
    while (logicalFront < count && candidates[byLast[logicalFront]].last + 2 <= part.start) {
      gather(beforeLogical, byLast[logicalFront++]);
    }
    const bool logicalHere = part.canBeLogical && part.start >= lowestStart && part.last <= highestLast;
    if (part.canBePrimary) take(j, beforePrimary, AfterPrimary, Primary);
    if (logicalHere) take(j, beforeLogical, AfterLogical, Logical);
  }

  // The best end, with the logicals beyond 124 counted out.
  Score bestScore{0, 0};
  int bestEnd = -1;
  int bestState = 0;
  int bestKept = 0;
  for (int j = 0; j < count; ++j) {
    for (int state = 0; state < kStates; ++state) {
      Score score = at(j, state).score;
      if (!Reachable(score)) continue;
      const int kept = KeptIn(score.rank);
      const int primaries = kPrimariesOf[state];
      const int cappedKept = primaries + std::min(kept - primaries, kMostLogicals);
      score.rank += (cappedKept - kept) * kKeptWeight;
      if (Outranks(score, bestScore)) {
        bestScore = score;
        bestEnd = j;
        bestState = state;
        bestKept = cappedKept;
      }
    }
  }

  std::vector<int> logicals;  // in reverse disk order
  for (int j = bestEnd, state = bestState; j >= 0;) {
    const bool logical = kPhaseOf[state] == AmongLogicals;
    plan[j] = logical ? Logical : Primary;
    if (logical) logicals.push_back(j);
    const Reached& step = at(j, state);
    j = step.from;
    state = step.fromState;
  }
  // More logicals than the table holds: leave out some between the first and the last, which
  // keeps the extended partition and every other EBR where it was; those not loaded as logical
  // go first.
  int surplus = static_cast<int>(logicals.size()) - kMostLogicals;
  for (int pass = 0; pass < 2 && surplus > 0; ++pass) {
    for (size_t k = 1; k + 1 < logicals.size() && surplus > 0; ++k) {
      const int j = logicals[k];
      if (plan[j] != Logical || (pass == 0 && candidates[j].loaded == Logical)) continue;
      plan[j] = Omitted;
      --surplus;
    }
  }
  *keptOut = bestKept;
  return bestScore;
}

}  // namespace

int BestPlan(const PlanCandidate* candidates, int count, PartInclusion* plan) {
  int kept = 0;
  // Whatever the first logical, logicals that end within 32 bits keep the extended partition's
  // length within 32 bits too.
  Score bestScore = SearchPlan(candidates, count, 0, kLast32BitSector, plan, &kept);
  bool reachesPast = false;
  for (int i = 0; i < count; ++i) reachesPast |= candidates[i].canBeLogical && candidates[i].last > kLast32BitSector;
  if (!reachesPast) return kept;
  // A logical may end further on when the extended partition, from the first logical's EBR to
  // the last logical's end, still fits: try every first logical's start as the lowest.
  std::vector<PartInclusion> trial(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (!candidates[i].canBeLogical) continue;
    const uint64_t lowest = candidates[i].start;
    int trialKept = 0;
    const Score score = SearchPlan(candidates, count, lowest, lowest - 1 + kLast32BitSector - 1, trial.data(), &trialKept);
    if (!Outranks(score, bestScore)) continue;
    bestScore = score;
    kept = trialKept;
    std::copy(trial.begin(), trial.end(), plan);
  }
  return kept;
}
