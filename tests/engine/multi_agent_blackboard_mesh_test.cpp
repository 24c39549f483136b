/*
 * Checks the board on which agents post artifacts and vote for them. A post gives the artifact a
 * numbered id and counts as the poster's own vote; later votes find the artifact by that id and
 * return the new tally. Only the newest artifacts are kept, within limits of count and bytes, and
 * copies of a Blackboard are handles to one list. ReasoningHive runs the whole sequence, post and
 * then votes, on its own board.
 */
#include "engine/hive/multi_agent_blackboard_mesh.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "engine/hive/reasoning_hive.hpp"

namespace quorvane {
namespace {

using enum AgentRole;

// The ratio divides by five whatever the number of votes cast: the Planner's post and the
// Researcher's vote give 2 / 5 = 0.4, and the Coder makes it 3 / 5 = 0.6. A repeated vote succeeds
// but adds nothing.
TEST(Blackboard, TalliesVotesAgainstTheFixedPanelOfFive) {
  const Blackboard board;
  const std::string id = board.post_artifact(Planner, "topic", "content");
  EXPECT_EQ(id, "art_1");

  auto two = board.cast_vote(id, Researcher);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->quorum_ratio, 0.4F);
  EXPECT_FALSE(two->approved);

  auto repeated = board.cast_vote(id, Researcher);
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(repeated->votes, (std::vector{Planner, Researcher}));
  EXPECT_EQ(repeated->quorum_ratio, 0.4F);

  auto three = board.cast_vote(id, Coder);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->quorum_ratio, 0.6F);
  EXPECT_TRUE(three->approved);  // equal to the threshold
  EXPECT_EQ(three->artifact_id, "art_1");
}

TEST(Blackboard, RefusesVotesOnUnknownIdsAndChangesNothing) {
  const Blackboard board;
  board.post_artifact(Planner, "topic", "content");
  // An id must match exactly as it was issued, so a leading zero, a plus sign or a trailing space
  // is refused even though the number would be 1. The last id is 2 to the power 64 plus 1, which
  // would wrap round to 1 if the overflow went unnoticed.
  for (const std::string missing :
       {"art_9", "ART_1", "art_1 ", "", "art_01", "art_+1", "art_0", "art_",
        "art_18446744073709551617"}) {
    SCOPED_TRACE(missing);
    const auto vote = board.cast_vote(missing, Critic);
    ASSERT_FALSE(vote.has_value());
    EXPECT_EQ(vote.error().message(),
              "Artifact " + missing + " not found on blackboard");
  }
  const auto artifacts = board.artifacts();
  ASSERT_EQ(artifacts.size(), 1U);
  EXPECT_EQ(artifacts[0].votes, std::vector{Planner});
}

TEST(Blackboard, KeepsTheNewestArtifactsWithinItsBounds) {
  struct Case {
    std::string name;
    size_t posts, content_bytes, kept;
  };
  const size_t big = BLACKBOARD_KEPT_BYTES / 4;
  const Case cases[] = {
      {"by count", BLACKBOARD_KEPT_ARTIFACTS + 5, 1, BLACKBOARD_KEPT_ARTIFACTS},
      {"by bytes", 10, big, 3},  // with the topic, four would pass the bound
      {"one larger than the bound", 3, 2 * BLACKBOARD_KEPT_BYTES, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Blackboard board;
    const std::string content(c.content_bytes, 'x');
    std::string last;
    for (size_t i = 0; i < c.posts; ++i) {
      last = board.post_artifact(Planner, "topic", content);
    }
    // The count covers every post, including artifacts already let go. Ids therefore keep rising:
    // 10 posts with 3 kept leave art_8 to art_10, and art_7 is the newest one gone.
    EXPECT_EQ(board.artifact_count(), c.posts);
    const auto artifacts = board.artifacts();
    ASSERT_EQ(artifacts.size(), c.kept);
    EXPECT_EQ(artifacts.back().id, last);
    EXPECT_EQ(artifacts.front().id,
              "art_" + std::to_string(c.posts - c.kept + 1));
    EXPECT_TRUE(board.cast_vote(artifacts.front().id, Critic).has_value());
    const std::string let_go = "art_" + std::to_string(c.posts - c.kept);
    EXPECT_EQ(board.cast_vote(let_go, Critic).error().message(),
              "Artifact " + let_go + " not found on blackboard");
  }
}

TEST(Blackboard, CopiesShareOneListAndConcurrentPostsGetDistinctIds) {
  const Blackboard board;
  const Blackboard handle = board;
  constexpr int THREADS = 8, POSTS_EACH = 200;
  std::vector<std::vector<std::string>> ids(THREADS);
  {
    // The threads are joined when this vector is destroyed at the end of the block, so the ids are
    // complete before they are read below. Each thread appends only to its own inner list, and the
    // outer vector is sized beforehand, so the test needs no lock.
    std::vector<std::jthread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < POSTS_EACH; ++i) {
          ids[static_cast<size_t>(t)].push_back(
              (t % 2 ? board : handle).post_artifact(Critic, "t", "c"));
        }
      });
    }
  }
  std::set<std::string> distinct;
  for (const auto& list : ids) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), size_t{THREADS * POSTS_EACH});
  EXPECT_EQ(board.artifact_count(), uint64_t{THREADS * POSTS_EACH});
  EXPECT_TRUE(distinct.contains("art_1600"));
}

// The Planner's post and three further votes make 4 / 5 = 0.8; the Coder's vote alone would
// already have reached the threshold.
TEST(Consensus, PostsAndVotesOnANewArtifactEachRun) {
  const ReasoningHive hive;
  const auto first = hive.run_consensus("Enterprise Architecture", "one");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->artifact_id, "art_1");
  EXPECT_EQ(first->last_vote.votes,
            (std::vector{Planner, Researcher, Coder, Critic}));
  EXPECT_EQ(first->last_vote.quorum_ratio, 0.8F);
  EXPECT_TRUE(first->last_vote.approved);

  const auto second = hive.run_consensus("Enterprise Architecture", "two");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->artifact_id, "art_2");
  EXPECT_EQ(second->last_vote.artifact_id, "art_2");

  const auto artifacts = hive.blackboard().artifacts();
  ASSERT_EQ(artifacts.size(), 2U);
  EXPECT_EQ(artifacts[0].votes.size(), 4U);  // untouched by the second run
  EXPECT_EQ(artifacts[1].topic, "Enterprise Architecture");
  EXPECT_EQ(artifacts[1].content, "two");
  EXPECT_EQ(hive.status().blackboard_artifacts, 2U);
}

}  // namespace
}  // namespace quorvane
