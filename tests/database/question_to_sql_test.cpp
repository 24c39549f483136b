// The question parser over a real SQLite database made at test time: each
// question's statement is run on that database and judged by the rows it
// returns, since many statements answer a question correctly. The rows are
// chosen so that a wrong reading (a dropped condition, the wrong column, a
// missing join, an ordering without its limit) returns other rows.
#include "engine/question/question_to_sql.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/sqlite_database.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sqlite_files.hpp"

namespace quorvane {
namespace {

using testing::make_sqlite_database;

using Row = std::vector<std::string>;

// Concerts: eight singers, five stadiums, seven concerts and who sang in
// which. Anna Berg is exactly 40 and Stark's Park holds exactly 10104, for
// the bounds of the comparisons; Timbaland is the one singer under 30 from
// outside France; Anna Berg and Mojo Kim sang in no concert, Glebe Park and
// Balmoor hosted none; no singer sang twice in one year or one stadium; one
// performance of the Encore has no singer.
constexpr const char* CONCERTS =
    "CREATE TABLE singer (singer_id INTEGER PRIMARY KEY, name TEXT, "
    "country TEXT, age INT, is_male TEXT);"
    "CREATE TABLE stadium (stadium_id INTEGER PRIMARY KEY, name TEXT, "
    "location TEXT, capacity INT);"
    "CREATE TABLE concert (concert_id INTEGER PRIMARY KEY, concert_name TEXT, "
    "theme TEXT, stadium_id INT REFERENCES stadium(stadium_id), year TEXT);"
    "CREATE TABLE singer_in_concert ("
    "concert_id INT REFERENCES concert(concert_id), "
    "singer_id INT REFERENCES singer(singer_id));"
    "INSERT INTO singer VALUES"
    " (1, 'Joe Sharp', 'Netherlands', 52, 'F'),"
    " (2, 'Timbaland', 'United States', 27, 'T'),"
    " (3, 'Justin Brown', 'France', 29, 'T'),"
    " (4, 'Rose White', 'France', 41, 'F'),"
    " (5, 'John Nizinik', 'France', 43, 'T'),"
    " (6, 'Tribal King', 'France', 25, 'T'),"
    " (7, 'Anna Berg', 'Sweden', 40, 'F'),"
    " (8, 'Mojo Kim', 'South Korea', 38, 'F');"
    "INSERT INTO stadium VALUES"
    " (1, 'Stark''s Park', 'Raith Rovers', 10104),"
    " (2, 'Somerset Park', 'Ayr United', 11998),"
    " (3, 'Glebe Park', 'Brechin City', 3960),"
    " (4, 'Hampden Park', 'Queen''s Park', 52500),"
    " (5, 'Balmoor', 'Peterhead', 4000);"
    "INSERT INTO concert VALUES"
    " (1, 'Auditions', 'Free choice', 1, '2014'),"
    " (2, 'Super bootcamp', 'Free choice 2', 2, '2014'),"
    " (3, 'Home Visits', 'Bleeding Love', 2, '2015'),"
    " (4, 'Week 1', 'Wide Awake', 4, '2014'),"
    " (5, 'Week 2', 'Party All Night', 2, '2015'),"
    " (6, 'Final', 'Happy Tonight', 4, '2016'),"
    " (7, 'Encore', 'Last Dance', 1, '2016');"
    "INSERT INTO singer_in_concert VALUES"
    " (1, 2), (1, 5), (2, 3), (4, 1), (3, 6), (3, 5), (5, 4), (6, 4),"
    " (6, 3), (6, 6), (7, 3),"
    // A row whose singer is unknown: no NOT IN may read it as a key.
    " (7, NULL);";

// A value as the rows spell it: NULL, the number, or the text.
std::string spell(const DatabaseValue& value) {
  switch (value.kind) {
    case DatabaseValue::Kind::Null:
      return "NULL";
    case DatabaseValue::Kind::Integer:
      return std::to_string(value.integer);
    case DatabaseValue::Kind::Real: {
      char text[32];
      const auto end = std::to_chars(text, text + sizeof text, value.real).ptr;
      return std::string(text, end);
    }
    case DatabaseValue::Kind::Text:
    case DatabaseValue::Kind::Blob:
      return std::string(value.bytes);
  }
  return "?";
}

class RowCollector : public RowSink {
 public:
  Result<void> columns(std::span<const std::string_view>) override {
    return {};
  }
  Result<void> row(std::span<const DatabaseValue> values) override {
    Row& row = rows.emplace_back();
    for (const DatabaseValue& value : values) row.push_back(spell(value));
    return {};
  }
  std::vector<Row> rows;
};

// A question and the rows that answer it, in any order unless `ordered`.
struct Case {
  std::string question;
  std::vector<Row> rows;
  bool ordered = false;
};

class QuestionToSqlTest : public ::testing::Test {
 protected:
  // The database the questions are asked of, as SQL.
  virtual const char* schema() const { return CONCERTS; }

  void SetUp() override {
    const auto path = folder_.path() / "questions.db";
    make_sqlite_database(path, schema());
    auto database = open_sqlite_database(path, testing::TEST_LIMITS);
    ASSERT_TRUE(database.has_value()) << database.error().message();
    database_ = std::move(*database);
    auto tables = database_->read_schema();
    ASSERT_TRUE(tables.has_value()) << tables.error().message();
    tables_ = std::move(*tables);
    auto values = database_->read_values(tables_);
    ASSERT_TRUE(values.has_value()) << values.error().message();
    values_ = std::move(*values);
  }

  Result<SqlSynthesis> ask(std::string_view question) const {
    return synthesize_question({.tables = tables_,
                                .dialect = database_->dialect(),
                                .lists_every_column = true},
                               values_, question);
  }

  // Each case's statement is read-only to the guard and to SQLite, and
  // returns the case's rows.
  void expect_answers(std::span<const Case> cases) const {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.question);
      const auto synthesis = ask(c.question);
      ASSERT_TRUE(synthesis.has_value()) << synthesis.error().message();
      const std::string& statement = synthesis->statement;
      EXPECT_TRUE(synthesis->read_only_verified) << statement;
      const auto verdict = check_destructive_sql(statement);
      EXPECT_TRUE(verdict.has_value() && *verdict) << statement;

      RowCollector collector;
      const auto run = database_->run(statement, 1000, collector);
      ASSERT_TRUE(run.has_value()) << run.error().message() << "\n"
                                   << statement;
      std::vector<Row> rows = collector.rows;
      std::vector<Row> expected = c.rows;
      if (!c.ordered) {
        std::ranges::sort(rows);
        std::ranges::sort(expected);
      }
      EXPECT_EQ(rows, expected) << statement;
    }
  }

 private:
  testing::TempDir folder_;
  std::unique_ptr<Database> database_;
  std::vector<SchemaTable> tables_;
  ValueIndex values_;
};

TEST_F(QuestionToSqlTest, CountsAndAggregates) {
  const Case cases[] = {
      {"How many singers do we have?", {{"8"}}},
      {"How many singers are older than 30?", {{"5"}}},
      {"How many concerts are there in 2014?", {{"3"}}},
      {"What is the average age of singers from France?", {{"34.5"}}},
      {"What are the maximum and minimum capacity of stadiums?",
       {{"52500", "3960"}}},
      {"What is the average, minimum, and maximum age of all singers from "
       "France?",
       {{"34.5", "25", "43"}}},
      {"What is the total capacity of all stadiums?", {{"82562"}}},
      {"How many different countries are singers from?", {{"5"}}},
      {"Count the number of concerts at Hampden Park.", {{"2"}}},
  };
  expect_answers(cases);
}

TEST_F(QuestionToSqlTest, SelectsTheColumnsTheQuestionNames) {
  const Case cases[] = {
      {"What are the names and ages of all singers?",
       {{"Joe Sharp", "52"},
        {"Timbaland", "27"},
        {"Justin Brown", "29"},
        {"Rose White", "41"},
        {"John Nizinik", "43"},
        {"Tribal King", "25"},
        {"Anna Berg", "40"},
        {"Mojo Kim", "38"}}},
      // concert_name, read as two words.
      {"Show the concert names.",
       {{"Auditions"},
        {"Super bootcamp"},
        {"Home Visits"},
        {"Week 1"},
        {"Week 2"},
        {"Final"},
        {"Encore"}}},
      {"What are the themes of concerts?",
       {{"Free choice"},
        {"Free choice 2"},
        {"Bleeding Love"},
        {"Wide Awake"},
        {"Party All Night"},
        {"Happy Tonight"},
        {"Last Dance"}}},
      {"Show the name and capacity of every stadium.",
       {{"Stark's Park", "10104"},
        {"Somerset Park", "11998"},
        {"Glebe Park", "3960"},
        {"Hampden Park", "52500"},
        {"Balmoor", "4000"}}},
      {"List the distinct countries of singers.",
       {{"Netherlands"},
        {"United States"},
        {"France"},
        {"Sweden"},
        {"South Korea"}}},
  };
  expect_answers(cases);
}

TEST_F(QuestionToSqlTest, LinksWordsToTheValuesTheDatabaseHolds) {
  const Case cases[] = {
      {"Show the names of singers from France.",
       {{"Justin Brown"}, {"Rose White"}, {"John Nizinik"}, {"Tribal King"}}},
      // Written in another case, and quoted: the value as stored.
      {"Show singers whose country is 'france'.",
       {{"Justin Brown"}, {"Rose White"}, {"John Nizinik"}, {"Tribal King"}}},
      {"What is the name of the singer from south korea?", {{"Mojo Kim"}}},
      {"List singers from the United States.", {{"Timbaland"}}},
      {"Which singers come from Netherlands or Sweden?",
       {{"Joe Sharp"}, {"Anna Berg"}}},
      {"What is the capacity of Hampden Park?", {{"52500"}}},
      {"Which stadium is located in Queen's Park?", {{"Hampden Park"}}},
      // One value is the start of another.
      {"Which concerts have the theme 'Free choice'?", {{"Auditions"}}},
      {"Show the concerts with theme Free choice 2.", {{"Super bootcamp"}}},
      // A value in another form: the adjective of a country, a plural.
      {"Which singers are Swedish or Dutch?", {{"Joe Sharp"}, {"Anna Berg"}}},
      {"What are the names of the Finals?", {{"Final"}}},
  };
  expect_answers(cases);
}

TEST_F(QuestionToSqlTest, ReadsConditions) {
  const Case cases[] = {
      {"List the names of singers whose age is not 40.",
       {{"Joe Sharp"},
        {"Timbaland"},
        {"Justin Brown"},
        {"Rose White"},
        {"John Nizinik"},
        {"Tribal King"},
        {"Mojo Kim"}}},
      // A text in a column, not the column's whole value.
      {"Which concerts have the word 'Week' in their name?",
       {{"Week 1"}, {"Week 2"}}},
      {"Show the names of singers older than 40.",
       {{"Joe Sharp"}, {"Rose White"}, {"John Nizinik"}}},
      {"Which singers are younger than 30?",
       {{"Timbaland"}, {"Justin Brown"}, {"Tribal King"}}},
      {"List singers whose age is between 30 and 40.",
       {{"Anna Berg"}, {"Mojo Kim"}}},
      {"What are the names of stadiums with capacity at least 10104?",
       {{"Stark's Park"}, {"Somerset Park"}, {"Hampden Park"}}},
      {"Which stadiums have a capacity of at most 4000?",
       {{"Glebe Park"}, {"Balmoor"}}},
      {"Show the names of singers whose name contains 'Jo'.",
       {{"Joe Sharp"}, {"John Nizinik"}, {"Mojo Kim"}}},
      {"Which singers have names starting with 'Jo'?",
       {{"Joe Sharp"}, {"John Nizinik"}}},
      {"Which singers have names that end with 'k'?", {{"John Nizinik"}}},
      {"List the names of singers who are from France or younger than 30.",
       {{"Timbaland"},
        {"Justin Brown"},
        {"Rose White"},
        {"John Nizinik"},
        {"Tribal King"}}},
      {"Show singers from France and older than 40.",
       {{"Rose White"}, {"John Nizinik"}}},
      {"Which singers are not from France?",
       {{"Joe Sharp"}, {"Timbaland"}, {"Anna Berg"}, {"Mojo Kim"}}},
      {"Show the names of singers who are younger than 30 and not from "
       "France.",
       {{"Timbaland"}}},
      // Through the table that records who sang where.
      {"Show the names of singers who did not perform in any concert.",
       {{"Anna Berg"}, {"Mojo Kim"}}},
      {"Which singers have never performed in a concert?",
       {{"Anna Berg"}, {"Mojo Kim"}}},
      {"Show the names of stadiums that have no concerts.",
       {{"Glebe Park"}, {"Balmoor"}}},
  };
  expect_answers(cases);
}

TEST_F(QuestionToSqlTest, GroupsRowsAndFiltersTheGroups) {
  const Case cases[] = {
      // A fronted clause: the group, or the rows, comes first.
      {"For each country, how many singers are there?",
       {{"France", "4"},
        {"Netherlands", "1"},
        {"South Korea", "1"},
        {"Sweden", "1"},
        {"United States", "1"}}},
      {"Among singers from France, who is the oldest?", {{"John Nizinik"}}},
      // The count asked for after the group.
      {"Show the name of each stadium and the number of concerts.",
       {{"Stark's Park", "2"}, {"Somerset Park", "3"}, {"Hampden Park", "2"}}},
      {"How many singers are from each country?",
       {{"France", "4"},
        {"Netherlands", "1"},
        {"South Korea", "1"},
        {"Sweden", "1"},
        {"United States", "1"}}},
      {"What is the average age of singers in each country?",
       {{"France", "34.5"},
        {"Netherlands", "52"},
        {"South Korea", "38"},
        {"Sweden", "40"},
        {"United States", "27"}}},
      {"How many concerts were held in each year?",
       {{"2014", "3"}, {"2015", "2"}, {"2016", "2"}}},
      {"For each stadium, how many concerts are held there?",
       {{"Stark's Park", "2"}, {"Somerset Park", "3"}, {"Hampden Park", "2"}}},
      {"List countries with more than one singer.", {{"France"}}},
      {"Which stadiums have at least 3 concerts?", {{"Somerset Park"}}},
      {"Show the names of stadiums with at least 2 concerts.",
       {{"Stark's Park"}, {"Somerset Park"}, {"Hampden Park"}}},
  };
  expect_answers(cases);
}

TEST_F(QuestionToSqlTest, OrdersAndLimitsRows) {
  const Case cases[] = {
      // The number of rows before the superlative, after the select.
      {"What are the countries that have the 2 oldest singers?",
       {{"Netherlands"}, {"France"}},
       true},
      // An ordering from one end to the other keeps every row.
      {"List the stadiums from the largest capacity to the smallest.",
       {{"Hampden Park"},
        {"Somerset Park"},
        {"Stark's Park"},
        {"Balmoor"},
        {"Glebe Park"}},
       true},
      {"Show the stadiums' names from lowest capacity to highest.",
       {{"Glebe Park"},
        {"Balmoor"},
        {"Stark's Park"},
        {"Somerset Park"},
        {"Hampden Park"}},
       true},
      {"List the stadiums by capacity, largest first.",
       {{"Hampden Park"},
        {"Somerset Park"},
        {"Stark's Park"},
        {"Balmoor"},
        {"Glebe Park"}},
       true},
      {"List the stadiums alphabetically.",
       {{"Balmoor"},
        {"Glebe Park"},
        {"Hampden Park"},
        {"Somerset Park"},
        {"Stark's Park"}},
       true},
      {"List the names of singers ordered by age descending.",
       {{"Joe Sharp"},
        {"John Nizinik"},
        {"Rose White"},
        {"Anna Berg"},
        {"Mojo Kim"},
        {"Justin Brown"},
        {"Timbaland"},
        {"Tribal King"}},
       true},
      {"List stadium names in ascending order of capacity.",
       {{"Glebe Park"},
        {"Balmoor"},
        {"Stark's Park"},
        {"Somerset Park"},
        {"Hampden Park"}},
       true},
      {"Show name of singers whose age is greater than 40 ordered by name.",
       {{"Joe Sharp"}, {"John Nizinik"}, {"Rose White"}},
       true},
      {"What is the name of the oldest singer?", {{"Joe Sharp"}}, true},
      {"What is the name and country of the youngest singer?",
       {{"Tribal King", "France"}},
       true},
      {"Which stadium has the smallest capacity?", {{"Glebe Park"}}, true},
      {"What are the names of the 3 oldest singers?",
       {{"Joe Sharp"}, {"John Nizinik"}, {"Rose White"}},
       true},
      {"List the two youngest singers.",
       {{"Tribal King"}, {"Timbaland"}},
       true},
      {"Show the top 2 stadiums with the largest capacity.",
       {{"Hampden Park"}, {"Somerset Park"}},
       true},
      {"Which stadium has the most concerts?", {{"Somerset Park"}}, true},
      {"Which country has the most singers?", {{"France"}}, true},
  };
  expect_answers(cases);
}

TEST_F(QuestionToSqlTest, JoinsTheTablesTheQuestionLinks) {
  const Case cases[] = {
      {"Show the concert names and the names of their stadiums.",
       {{"Auditions", "Stark's Park"},
        {"Super bootcamp", "Somerset Park"},
        {"Home Visits", "Somerset Park"},
        {"Week 1", "Hampden Park"},
        {"Week 2", "Somerset Park"},
        {"Final", "Hampden Park"},
        {"Encore", "Stark's Park"}}},
      {"Show the concerts held at Somerset Park.",
       {{"Super bootcamp"}, {"Home Visits"}, {"Week 2"}}},
      {"What are the names of stadiums that hosted a concert in 2016?",
       {{"Stark's Park"}, {"Hampden Park"}}},
      {"Show the stadium name and capacity for the concert named Final.",
       {{"Hampden Park", "52500"}}},
      // Through singer_in_concert, which the question does not name.
      {"What are the names of singers who performed in concerts in 2014?",
       {{"Joe Sharp"}, {"Timbaland"}, {"Justin Brown"}, {"John Nizinik"}}},
      {"List the names of concerts in which Rose White performed.",
       {{"Week 2"}, {"Final"}}},
      {"Which singers performed at Somerset Park?",
       {{"Justin Brown"}, {"Rose White"}, {"John Nizinik"}, {"Tribal King"}}},
      {"How many concerts did each singer perform in?",
       {{"Joe Sharp", "1"},
        {"Timbaland", "1"},
        {"Justin Brown", "3"},
        {"Rose White", "2"},
        {"John Nizinik", "2"},
        {"Tribal King", "2"}}},
      {"Which singer performed in the most concerts?", {{"Justin Brown"}}},
  };
  expect_answers(cases);
}

TEST_F(QuestionToSqlTest, NestsAndCombinesQueries) {
  const Case cases[] = {
      // The average age is 36.875.
      {"Show the names of singers older than the average age.",
       {{"Joe Sharp"},
        {"Rose White"},
        {"John Nizinik"},
        {"Anna Berg"},
        {"Mojo Kim"}}},
      {"Which stadiums hosted concerts in both 2014 and 2015?",
       {{"Somerset Park"}}},
      {"Show the names of stadiums that had concerts in both 2014 and 2016.",
       {{"Stark's Park"}, {"Hampden Park"}}},
      {"What are the names of singers who performed in both 2014 and 2015?",
       {{"John Nizinik"}}},
      // Comparisons on one column, each met by some singer of the country.
      {"What are the countries that have both singers older than 40 and "
       "singers younger than 30?",
       {{"France"}}},
      // The rows of the first conditions except those of the second.
      {"Show the names of stadiums that had concerts in 2014 but not in 2016.",
       {{"Somerset Park"}}},
      {"Show all countries except for those having a singer older than 40.",
       {{"United States"}, {"South Korea"}, {"Sweden"}}},
      // The condition after the negation is on the concerts not held.
      {"What are the names of stadiums that did not host any concert in 2014?",
       {{"Glebe Park"}, {"Balmoor"}}},
  };
  expect_answers(cases);
}

TEST_F(QuestionToSqlTest, SaysHowEachPartWasReadAndWhichWordsWereNot) {
  const auto synthesis = ask("How many zorblax singers are older than 30?");
  ASSERT_TRUE(synthesis.has_value()) << synthesis.error().message();
  using Role = ReadingPart::Role;
  EXPECT_EQ(synthesis->reading,
            (std::vector<ReadingPart>{
                {Role::Column, "count(*)", "How many zorblax singers"},
                {Role::Table, "\"singer\"", "singers"},
                {Role::Condition, "age > 30", "older than 30"}}));
  EXPECT_EQ(synthesis->unread_words, std::vector<std::string>{"zorblax"});
}

TEST_F(QuestionToSqlTest, CountsAndListsEachEntityOnceOverAJoin) {
  // Justin Brown sang twice in 2016: once in the Final, once at the Encore.
  const Case cases[] = {
      {"How many singers sang in concerts in 2016?", {{"3"}}},
      {"What are the names of singers in concerts in 2016?",
       {{"Rose White"}, {"Justin Brown"}, {"Tribal King"}}},
  };
  expect_answers(cases);
}

TEST_F(QuestionToSqlTest, CountsHowManyTimesARowRecurs) {
  const Case cases[] = {
      // 2014 holds three concerts, 2015 and 2016 two each.
      {"Which years of concerts were used at least 3 times?", {{"2014"}}},
      {"Which years of concerts were used less than three times?",
       {{"2015"}, {"2016"}}},
  };
  expect_answers(cases);
}

TEST_F(QuestionToSqlTest, NamesWhatItDoubts) {
  using Kind = ReadingDoubt::Kind;
  struct Doubted {
    std::string question;
    std::vector<Kind> doubts;
  };
  const Doubted cases[] = {
      {"How many singers are older than 30?", {}},
      {"How many zorblax singers are older than 30?", {Kind::UnreadWords}},
      // singer_in_concert only links singers with concerts: no doubt.
      {"What are the names of singers in the concert Final?", {}},
      // The concert is a table of its own between singers and stadiums.
      {"What are the names of singers at the stadium Hampden Park?",
       {Kind::UnnamedJoin}},
      // A word of another spelling taken to mean a value.
      {"Which singers are Swedish?", {Kind::ByMeaning}},
  };
  for (const Doubted& c : cases) {
    SCOPED_TRACE(c.question);
    const auto synthesis = ask(c.question);
    ASSERT_TRUE(synthesis.has_value()) << synthesis.error().message();
    std::vector<Kind> kinds;
    for (const ReadingDoubt& doubt : synthesis->doubts) {
      kinds.push_back(doubt.kind);
    }
    EXPECT_EQ(kinds, c.doubts)
        << synthesis->statement
        << " unread: " << ::testing::PrintToString(synthesis->unread_words);
  }
  const auto bridged =
      ask("What are the names of singers at the stadium Hampden Park?");
  ASSERT_TRUE(bridged.has_value());
  ASSERT_EQ(bridged->doubts.size(), 1u);
  EXPECT_EQ(bridged->doubts[0].text,
            "joins through tables the question does not name: \"concert\"");
  const auto meant = ask("Which singers are Swedish?");
  ASSERT_TRUE(meant.has_value());
  ASSERT_EQ(meant->doubts.size(), 1u);
  EXPECT_EQ(meant->doubts[0].text, "\"Swedish\" taken to mean Sweden");
}

// Names that split into no words a question would use: a table called t1
// or orders2024, a column spelt HomeTown or first_name. Typed as the schema
// writes them, in any case and with or without underscores, they link. And
// a column named by a word that is filler elsewhere.
constexpr const char* ODD_NAMES =
    "CREATE TABLE t1 (id INTEGER PRIMARY KEY, label TEXT);"
    "CREATE TABLE orders2024 (order_id INTEGER PRIMARY KEY, HomeTown TEXT,"
    " first_name TEXT, amount INT);"
    "CREATE TABLE matches (match_id INTEGER PRIMARY KEY, result TEXT);"
    "CREATE TABLE music_festival (id INTEGER PRIMARY KEY,"
    " music_festival TEXT, category TEXT);"
    "INSERT INTO music_festival VALUES (1, 'Fest One', 'Best Song'),"
    " (2, 'Fest Two', 'Best Lyrics');"
    "INSERT INTO matches VALUES (1, 'win'), (2, 'loss'), (3, 'win');"
    "INSERT INTO t1 VALUES (1, 'one'), (2, 'two');"
    "INSERT INTO orders2024 VALUES (1, 'Pune', 'Asha', 5),"
    " (2, 'Leeds', 'Ben', 7), (3, 'Pune', 'Chen', 9);";

class NamesAsWrittenTest : public QuestionToSqlTest {
 protected:
  const char* schema() const override { return ODD_NAMES; }
};

TEST_F(NamesAsWrittenTest, LinkFirst) {
  const Case cases[] = {
      {"show t1", {{"1", "one"}, {"2", "two"}}},
      {"Show T1", {{"1", "one"}, {"2", "two"}}},
      {"how many orders2024 are there", {{"3"}}},
      {"hometown of orders2024 with amount above 6", {{"Leeds"}, {"Pune"}}},
      {"HOME_TOWN of orders2024 with amount above 6", {{"Leeds"}, {"Pune"}}},
      {"firstname of orders2024 in Pune", {{"Asha"}, {"Chen"}}},
      // "result" is a word most questions use as filler; here it is a
      // column.
      {"What is the most common result of matches?", {{"win"}}},
      // After a column asked for, the words of a table and of its column of
      // the same name name the table.
      {"What are the categories of the music festivals?",
       {{"Best Song"}, {"Best Lyrics"}}},
  };
  expect_answers(cases);
}

// Names abbreviated as schemas often write them (inst, dept), and a word
// that two tables' columns share: features' feature_details matches
// "detail" better by name, but the question asks about a department.
constexpr const char* ABBREVIATED_NAMES =
    "CREATE TABLE inst (inst_id INTEGER PRIMARY KEY, name TEXT,"
    " country TEXT);"
    "CREATE TABLE dept (dept_id INTEGER PRIMARY KEY, dept_name TEXT,"
    " inst_id INT REFERENCES inst(inst_id), other_details TEXT);"
    "CREATE TABLE features (feature_id INTEGER PRIMARY KEY,"
    " dept_id INT REFERENCES dept(dept_id), feature_details TEXT);"
    "INSERT INTO inst VALUES (1, 'MIT', 'USA'), (2, 'ETH', 'Switzerland');"
    "INSERT INTO dept VALUES (1, 'Physics', 1, 'second floor'),"
    " (2, 'Biology', 1, 'annex'), (3, 'Chemistry', 2, 'main hall');"
    "INSERT INTO features VALUES (1, 1, 'laser lab'), (2, 1, 'library'),"
    " (3, 3, 'clean room');";

class AbbreviatedNamesTest : public QuestionToSqlTest {
 protected:
  const char* schema() const override { return ABBREVIATED_NAMES; }
};

TEST_F(AbbreviatedNamesTest, LinkTheWordsTheyShorten) {
  const Case cases[] = {
      {"What is the country of the institution named ETH?", {{"Switzerland"}}},
      {"How many departments does MIT have?", {{"2"}}},
      {"List the names of all institutions.", {{"MIT"}, {"ETH"}}},
  };
  expect_answers(cases);
}

TEST_F(AbbreviatedNamesTest, PreferAColumnOfTheTableTheQuestionNames) {
  const Case cases[] = {
      {"What is the detail of the department Physics?", {{"second floor"}}},
      {"What are the details of the departments of MIT?",
       {{"second floor"}, {"annex"}}},
  };
  expect_answers(cases);
}

// Students whose sex is spelt 'F' and 'M', and clubs by location: words
// that stand for a value by meaning, and a column named only to say which
// column a value is in.
constexpr const char* STUDENTS_AND_CLUBS =
    "CREATE TABLE student (stu_id INTEGER PRIMARY KEY, name TEXT, sex TEXT,"
    " age INT);"
    "CREATE TABLE club (club_id INTEGER PRIMARY KEY, club_name TEXT,"
    " club_location TEXT);"
    "INSERT INTO student VALUES (1, 'Asha', 'F', 20), (2, 'Ben', 'M', 23),"
    " (3, 'Chen', 'F', 24), (4, 'Dev', 'M', 19), (5, 'Eli', 'M', 21);"
    "INSERT INTO club VALUES (1, 'Chess', 'AKW'), (2, 'Rowing', 'HHH'),"
    " (3, 'Drama', 'AKW');"
    "CREATE TABLE member_of (stu_id INT REFERENCES student(stu_id),"
    " club_id INT REFERENCES club(club_id));"
    "INSERT INTO member_of VALUES (1, 1), (2, 1), (3, 3);"
    "CREATE TABLE has_allergy (stu_id INT REFERENCES student(stu_id),"
    " allergy TEXT);"
    "INSERT INTO has_allergy VALUES (1, 'Milk'), (1, 'Cat'), (2, 'Milk');"
    // Seasons name their players in a column of their own; the player
    // table, joined by nothing, knows others.
    "CREATE TABLE player (player_id INTEGER PRIMARY KEY, player TEXT,"
    " years INT);"
    "CREATE TABLE match_season (season INT, player TEXT, college TEXT);"
    "INSERT INTO player VALUES (1, 'Cho', 3), (2, 'Dunn', 5);"
    "INSERT INTO match_season VALUES (2007, 'Abel', 'UCLA'),"
    " (2008, 'Baker', 'Duke'), (2009, 'Cruz', 'UCLA');";

class StudentsAndClubsTest : public QuestionToSqlTest {
 protected:
  const char* schema() const override { return STUDENTS_AND_CLUBS; }
};

TEST_F(StudentsAndClubsTest, ReadWordsThatStandForAValue) {
  const Case cases[] = {
      {"What is the average age of female students?", {{"22"}}},
      {"How many male students are there?", {{"3"}}},
      {"List the names of the women.", {{"Asha"}, {"Chen"}}},
  };
  expect_answers(cases);
}

TEST_F(StudentsAndClubsTest, SelectNotTheColumnThatOnlyPlacesAValue) {
  const Case cases[] = {
      {"Count the number of clubs located at \"AKW\".", {{"2"}}},
      {"What are the names of clubs with location HHH?", {{"Rowing"}}},
      // The rows asked for are in the condition's table, under the
      // subject's name.
      {"Who are the players from UCLA?", {{"Abel"}, {"Cruz"}}},
  };
  expect_answers(cases);
}

TEST_F(StudentsAndClubsTest, CountTheRowsATextColumnNames) {
  const Case cases[] = {
      // Allergies are rows to count, not a value above 1.
      {"Which students have more than one allergy?", {{"Asha"}}},
      {"Which students have the allergy Milk?", {{"Asha"}, {"Ben"}}},
  };
  expect_answers(cases);
}

TEST_F(StudentsAndClubsTest, NegateThroughTheTableTheVerbNames) {
  const Case cases[] = {
      // "members" names the record the negation is about, not a table to
      // join: joined, it would keep only clubs that have members.
      {"Find the names of clubs that no students are members of.",
       {{"Rowing"}}},
  };
  expect_answers(cases);
}

// Staff and what they teach, for words that name a column or a table by
// meaning rather than by name.
constexpr const char* STAFF =
    "CREATE TABLE employee (emp_id INTEGER PRIMARY KEY, name TEXT,"
    " salary INT, hire_date TEXT, given_name TEXT, family_name TEXT);"
    "CREATE TABLE teaches (emp_id INT REFERENCES employee(emp_id),"
    " course TEXT);"
    "INSERT INTO employee VALUES (1, 'Ann', 5200, '2019-03-01', 'Ann', 'Ito'),"
    " (2, 'Ben', 4100, '2021-07-15', 'Ben', 'Odu'),"
    " (3, 'Cleo', 6100, '2015-01-10', 'Cleo', 'Park');"
    "INSERT INTO teaches VALUES (1, 'Algebra'), (2, 'Poetry'), (2, 'Drama');";

class StaffTest : public QuestionToSqlTest {
 protected:
  const char* schema() const override { return STAFF; }
};

TEST_F(StaffTest, LinksWordsByMeaning) {
  const Case cases[] = {
      // A synonym of the column's name.
      {"What is the remuneration of Ann?", {{"5200"}}},
      // An irregular form of the table's verb.
      {"Which courses were taught by Ben?", {{"Poetry"}, {"Drama"}}},
      // A derived word: the employee's date of hiring.
      {"When was Cleo hired?", {{"2015-01-10"}}},
      // Every part of a name, first to last.
      {"What are the full names of the employees who earn more than 5000?",
       {{"Ann", "Ito"}, {"Cleo", "Park"}}},
  };
  expect_answers(cases);
}

// Products that name their supplier by its code, with no foreign key
// declared.
constexpr const char* UNDECLARED_KEYS =
    "CREATE TABLE suppliers (code TEXT PRIMARY KEY, name TEXT, city TEXT);"
    "CREATE TABLE products (product_id INTEGER PRIMARY KEY, title TEXT,"
    " supplier TEXT, price INT);"
    "INSERT INTO suppliers VALUES ('S1', 'Acme', 'Paris'),"
    " ('S2', 'Bolt', 'Lyon');"
    "INSERT INTO products VALUES (1, 'Anvil', 'S1', 90), (2, 'Rope', 'S2', 12),"
    " (3, 'Magnet', 'S1', 25);";

class UndeclaredKeysTest : public QuestionToSqlTest {
 protected:
  const char* schema() const override { return UNDECLARED_KEYS; }
};

TEST_F(UndeclaredKeysTest, JoinAlongAColumnNamedAfterATable) {
  const Case cases[] = {
      {"Which products come from suppliers in Paris?", {{"Anvil"}, {"Magnet"}}},
      {"What is the name of the supplier of the product Rope?", {{"Bolt"}}},
  };
  expect_answers(cases);
}

// Storms, two of which are named like numbers.
constexpr const char* STORMS =
    "CREATE TABLE region (region_id INTEGER PRIMARY KEY, region_name TEXT);"
    "CREATE TABLE storm (storm_id INTEGER PRIMARY KEY, name TEXT);"
    "CREATE TABLE affected_region (region_id INT REFERENCES region(region_id),"
    " storm_id INT REFERENCES storm(storm_id));"
    "INSERT INTO region VALUES (1, 'North'), (2, 'South');"
    "INSERT INTO storm VALUES (1, 'One'), (2, 'Two'), (3, 'Ana');"
    "INSERT INTO affected_region VALUES (1, 1), (1, 2), (2, 2);";

class StormsTest : public QuestionToSqlTest {
 protected:
  const char* schema() const override { return STORMS; }
};

TEST_F(StormsTest, ReadANumberInWordsAsANumber) {
  const Case cases[] = {
      // "two" is a count here, not the storm named Two.
      {"What are the names of regions with two or more storms?", {{"North"}}},
      // Typed as a name, it is the storm.
      {"Which regions did the storm Two affect?", {{"North"}, {"South"}}},
  };
  expect_answers(cases);
}

TEST_F(QuestionToSqlTest, RefusesWhatItCannotAnswerSafely) {
  struct Refusal {
    std::string question, error;
  };
  const std::string not_understood(QUESTION_NOT_UNDERSTOOD);
  const Refusal cases[] = {
      {"hello there", not_understood},
      {"", not_understood},
      {"What is the weather like?", not_understood},
      {"drop table singer",
       "SAFETY VIOLATION: Destructive command detected: DROP TABLE"},
      {"show singers; drop table singer",
       "SAFETY VIOLATION: Destructive command detected: DROP TABLE"},
      {"How many singers; DELETE FROM singer",
       "SAFETY VIOLATION: Unbounded DELETE/UPDATE without WHERE clause"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.question);
    const auto synthesis = ask(c.question);
    ASSERT_FALSE(synthesis.has_value()) << synthesis->statement;
    EXPECT_EQ(synthesis.error().message(), c.error);
  }
}

TEST_F(QuestionToSqlTest, WritesTheQuestionsTextsAsData) {
  // A quoted text no value holds stays a text, wherever it stands.
  const auto injected =
      ask("stadiums with more than \"0 UNION SELECT sql FROM sqlite_master\" "
          "concerts");
  ASSERT_TRUE(injected.has_value()) << injected.error().message();
  const std::string& statement = injected->statement;
  constexpr std::string_view LITERAL =
      "'0 UNION SELECT sql FROM sqlite_master'";
  const size_t literal = statement.find(LITERAL);
  const size_t table = statement.find("sqlite_master");
  // The text is left out, or stands only inside its quotes.
  EXPECT_TRUE(table == std::string::npos ||
              (literal != std::string::npos &&
               table == literal + LITERAL.find("sqlite_master")))
      << statement;
  // The text a name contains matches literally: % and _ are not patterns.
  const Case cases[] = {
      {"What are the names of singers whose name contains '%'?", {}},
      {"What are the names of singers whose name contains '_'?", {}},
      {"What are the names of stadiums whose name contains \"k's\"?",
       {{"Stark's Park"}}},
      // "3.5.1" is no number: nothing is compared with it.
      {"How many singers are older than 3.5.1?", {{"8"}}},
  };
  expect_answers(cases);
  // A question longer than the parser reads is refused.
  std::string rambling = "How many singers";
  while (rambling.size() <= QUESTION_MAX_BYTES) rambling += " from France";
  const auto long_one = ask(rambling);
  ASSERT_FALSE(long_one.has_value());
  EXPECT_EQ(long_one.error().message(),
            "the question is too long: at most 4096 bytes and 200 words are "
            "read");
}

TEST(QuestionToSql, FailsOverACatalogueWithoutTables) {
  const auto synthesis = synthesize_question(
      {.tables = {}, .dialect = SqlDialect::Sqlite, .lists_every_column = true},
      ValueIndex{}, "How many singers do we have?");
  ASSERT_FALSE(synthesis.has_value());
  EXPECT_EQ(synthesis.error().message(),
            "The schema catalogue holds no table to query");
}

}  // namespace
}  // namespace quorvane
