#include "engine/hive/multi_agent_blackboard_mesh.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>

#include "engine/hive/reasoning_hive.hpp"

namespace quorvane {
namespace {

// The tally's divisor: the seats of the full panel, not the four that vote.
constexpr float PANEL_SEATS = 5.0F;

constexpr std::string_view ID_PREFIX = "art_";

// The posting ordinal an id names, when it is spelt exactly as posting
// spells ids: the prefix and a decimal number from 1, without leading zeros.
std::optional<uint64_t> ordinal_of(std::string_view id) {
  if (!id.starts_with(ID_PREFIX)) return std::nullopt;
  id.remove_prefix(ID_PREFIX.size());
  if (id.empty() || id.front() == '0') return std::nullopt;
  uint64_t ordinal = 0;
  const auto [end, error] =
      std::from_chars(id.data(), id.data() + id.size(), ordinal);
  if (error != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return ordinal;
}

size_t size_of(const BlackboardArtifact& artifact) {
  return artifact.topic.size() + artifact.content.size();
}

}  // namespace

// One plain mutex for readers and writers alike: every hold is short, and
// the reader-writer lock of the Windows build's thread library lets two
// writers in at once under load.
struct Blackboard::Board {
  mutable std::mutex lock;
  std::deque<BlackboardArtifact> kept;  // the newest, in posting order
  uint64_t posted = 0;
  size_t kept_bytes = 0;

  // The kept artifact with this id, or nullptr. Ids are posting ordinals,
  // so the look-up is an index.
  BlackboardArtifact* find(std::string_view id) {
    const std::optional<uint64_t> ordinal = ordinal_of(id);
    const uint64_t first_kept = posted - kept.size() + 1;
    if (!ordinal || *ordinal < first_kept || *ordinal > posted) return nullptr;
    return &kept[static_cast<size_t>(*ordinal - first_kept)];
  }
};

std::string_view to_string(AgentRole role) {
  switch (role) {
    case AgentRole::Planner:
      return "Planner";
    case AgentRole::Researcher:
      return "Researcher";
    case AgentRole::Coder:
      return "Coder";
    case AgentRole::Critic:
      return "Critic";
  }
  return "Planner";
}

Blackboard::Blackboard(float quorum_threshold)
    : board_(std::make_shared<Board>()), quorum_threshold_(quorum_threshold) {}

uint64_t Blackboard::artifact_count() const {
  std::lock_guard guard(board_->lock);
  return board_->posted;
}

std::string Blackboard::post_artifact(AgentRole author, std::string_view topic,
                                      std::string_view content) const {
  BlackboardArtifact artifact{
      {}, std::string(topic), std::string(content), {author}};
  std::string id;
  // Counting and appending under one lock keeps ids unique when several
  // threads post at once. What is let go is destroyed after the lock.
  std::deque<BlackboardArtifact> let_go;
  {
    std::lock_guard guard(board_->lock);
    Board& board = *board_;
    artifact.id = std::string(ID_PREFIX) + std::to_string(++board.posted);
    id = artifact.id;
    board.kept_bytes += size_of(artifact);
    board.kept.push_back(std::move(artifact));
    while (board.kept.size() > 1 &&
           (board.kept.size() > BLACKBOARD_KEPT_ARTIFACTS ||
            board.kept_bytes > BLACKBOARD_KEPT_BYTES)) {
      board.kept_bytes -= size_of(board.kept.front());
      let_go.push_back(std::move(board.kept.front()));
      board.kept.pop_front();
    }
  }
  return id;
}

Result<VoteOutcome> Blackboard::cast_vote(std::string_view artifact_id,
                                          AgentRole voter) const {
  std::lock_guard guard(board_->lock);
  BlackboardArtifact* const found = board_->find(artifact_id);
  if (found == nullptr) {
    return fail("Artifact " + std::string(artifact_id) +
                " not found on blackboard");
  }
  if (std::ranges::find(found->votes, voter) == found->votes.end()) {
    found->votes.push_back(voter);
  }
  VoteOutcome outcome;
  outcome.artifact_id = std::string(artifact_id);
  outcome.votes = found->votes;
  outcome.quorum_ratio = static_cast<float>(outcome.votes.size()) / PANEL_SEATS;
  outcome.approved = outcome.quorum_ratio >= quorum_threshold_;
  return outcome;
}

std::vector<BlackboardArtifact> Blackboard::artifacts() const {
  std::lock_guard guard(board_->lock);
  return {board_->kept.begin(), board_->kept.end()};
}

Result<ConsensusOutcome> ReasoningHive::run_consensus(
    std::string_view topic, std::string_view content) const {
  std::string id =
      blackboard_.post_artifact(AgentRole::Planner, topic, content);
  Result<VoteOutcome> vote = fail("no vote cast");
  for (const AgentRole voter :
       {AgentRole::Researcher, AgentRole::Coder, AgentRole::Critic}) {
    vote = blackboard_.cast_vote(id, voter);
    if (!vote) return tl::unexpected(std::move(vote.error()));
  }
  return ConsensusOutcome{std::move(id), std::move(*vote)};
}

}  // namespace quorvane
