// The blackboard under a random sequence of posts and votes, checked against
// a model kept beside it: ids are "art_1", "art_2", ... in posting order; a
// vote never removes a vote and a repeated vote changes nothing; the ratio is
// the number of votes over 5 and approval is ratio >= threshold; a vote on an
// unknown id fails and leaves the blackboard unchanged; only the newest
// BLACKBOARD_KEPT_ARTIFACTS are kept, and a vote on one let go fails too.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/hive/multi_agent_blackboard_mesh.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using quorvane::AgentRole;

struct ModelArtifact {
  std::string topic;
  std::string content;
  std::vector<AgentRole> votes;
};

AgentRole pick_role(FuzzedDataProvider& input) {
  return static_cast<AgentRole>(input.ConsumeIntegralInRange<int>(0, 3));
}

// The index in the model of the first artifact the board still keeps; the
// fuzzed texts are far too short for the byte bound to matter.
size_t first_kept(const std::vector<ModelArtifact>& model) {
  return model.size() -
         std::min(model.size(), quorvane::BLACKBOARD_KEPT_ARTIFACTS);
}

void check_same(const quorvane::Blackboard& board,
                const std::vector<ModelArtifact>& model) {
  FUZZ_CHECK(board.artifact_count() == model.size());
  const std::vector<quorvane::BlackboardArtifact> artifacts = board.artifacts();
  const size_t first = first_kept(model);
  FUZZ_CHECK(artifacts.size() == model.size() - first);
  for (size_t i = first; i < model.size(); ++i) {
    const quorvane::BlackboardArtifact& kept = artifacts[i - first];
    FUZZ_CHECK(kept.id == "art_" + std::to_string(i + 1));
    FUZZ_CHECK(kept.topic == model[i].topic);
    FUZZ_CHECK(kept.content == model[i].content);
    FUZZ_CHECK(kept.votes == model[i].votes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const float threshold =
      input.ConsumeBool() ? 0.6F : input.ConsumeFloatingPoint<float>();
  const quorvane::Blackboard board(threshold);
  // A second handle on the same list: both must see every change.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  const quorvane::Blackboard same_board = board;
  std::vector<ModelArtifact> model;

  while (input.remaining_bytes() > 0) {
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: {  // post
        const AgentRole author = pick_role(input);
        ModelArtifact posted{input.ConsumeRandomLengthString(64),
                             input.ConsumeRandomLengthString(64),
                             {author}};
        const std::string id =
            same_board.post_artifact(author, posted.topic, posted.content);
        model.push_back(std::move(posted));
        FUZZ_CHECK(id == "art_" + std::to_string(model.size()));
        break;
      }
      case 1:    // a vote on a posted artifact
      case 2: {  // a vote on any id
        std::string id;
        if (input.ConsumeBool() || model.empty()) {
          id = input.ConsumeRandomLengthString(16);
        } else {
          id = "art_" + std::to_string(input.ConsumeIntegralInRange<size_t>(
                            1, model.size()));
        }
        const AgentRole voter = pick_role(input);
        const auto outcome = board.cast_vote(id, voter);

        ModelArtifact* target = nullptr;
        for (size_t i = first_kept(model); i < model.size(); ++i) {
          if (id == "art_" + std::to_string(i + 1)) target = &model[i];
        }
        if (target == nullptr) {
          FUZZ_CHECK(!outcome);
          FUZZ_CHECK(outcome.error().message() ==
                     "Artifact " + id + " not found on blackboard");
          break;
        }
        FUZZ_CHECK(outcome.has_value());
        const std::vector<AgentRole> before = target->votes;
        if (std::ranges::find(target->votes, voter) == target->votes.end()) {
          target->votes.push_back(voter);
        }
        FUZZ_CHECK(outcome->artifact_id == id);
        FUZZ_CHECK(outcome->votes == target->votes);
        FUZZ_CHECK(outcome->votes.size() >= before.size());
        FUZZ_CHECK(
            std::equal(before.begin(), before.end(), outcome->votes.begin()));
        const float ratio = static_cast<float>(outcome->votes.size()) / 5.0F;
        FUZZ_CHECK(outcome->quorum_ratio == ratio);
        FUZZ_CHECK(outcome->approved == (ratio >= threshold));
        break;
      }
      default:
        check_same(board, model);
        break;
    }
  }
  check_same(same_board, model);
  return 0;
}
