/*
 * Exercises the SQLite wrapper against a real file in a temporary folder. The fixture opens the
 * database and creates the empty table `t` anew for each test, so no test sees another's rows. The
 * tests send values out as parameters and read them back as columns, provoke refusals of unfit
 * types and counts, and then check transactions and locking between connections.
 */
#include "core/store/sqlite.h"

#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::sqlite {
namespace {

using namespace std::chrono_literals;

class Sqlite : public testing::Test {
 protected:
  Sqlite() { must(database_.execute_script("create table t(a, b); create index i on t(a);")); }
  int count_rows() { return must(database_.query_one<int>("select count(*) from t")); }

  // Members are destroyed in reverse order, so the connection closes before the folder object
  // goes.
  const TempDir folder_;
  // As a URI, this name would lose its tail at "?" or "#" and turn "%41" into "A"; it has to be
  // taken literally.
  const Path path_ = folder_ / "状态?#%41.sqlite";
  Database database_ = must(Database::open(path_, Open::Create));
};

TEST_F(Sqlite, ValuesComeBackAsTheyWentIn) {
  // The text holds a NUL byte, so its length is given: "a", NUL and "'" are 3 bytes, and "文" is 3
  // more.
  const std::tuple values(std::int64_t{-1} << 62, true, 0.5, std::string("a\0'文", 6),
                          std::string(), Blob{"\xff"}, Blob{}, std::optional<int>(),
                          std::optional<std::string>("x"));
  const auto echo = [&]<class... T>(const T&... value) {
    return database_.query_one<T...>("select ?, ?, ?, ?, ?, ?, ?, ?, ?", value...);
  };
  EXPECT_EQ(must(std::apply(echo, values)), values);

  EXPECT_EQ(must(database_.execute("insert into t values (?1, ?2), (2, ?3)", 1u, "one",
                                   std::string_view())),
            2);
  EXPECT_THAT(must(database_.query<std::string>("select b from t order by a")),
              testing::ElementsAre("one", ""));
  // No row leaves the outer optional empty; a NULL column fills the outer one and leaves the inner
  // one empty.
  EXPECT_FALSE(must(database_.query_first<std::optional<int>>("select a from t where a = 3")));
  EXPECT_TRUE(must(database_.query_first<std::optional<int>>("select null")));
}

TEST_F(Sqlite, ConvertsNothingSilently) {
  EXPECT_EQ(failure_of(database_.query_one<int>("select '1' as n")),
            "column 0 (n): expected integer, found text");
  EXPECT_FALSE(database_.query_one<int>("select 1.0"));
  EXPECT_FALSE(database_.query_one<int>("select null"));
  EXPECT_FALSE(database_.query_one<std::uint64_t>("select -1"));
  EXPECT_FALSE(database_.query_one<std::string>("select 1"));
  EXPECT_FALSE(database_.query_one<std::string>("select cast(x'ff' as text)"));
  // A column that the query lacks is a failure, even where the target could hold NULL.
  EXPECT_FALSE((database_.query_one<int, std::optional<int>>("select 1")));
  EXPECT_FALSE(database_.query_one<int>("select a from t"));
  EXPECT_FALSE(database_.execute("select ?", UINT64_MAX));
  EXPECT_FALSE(database_.execute("select ?, ?", 1));
  EXPECT_FALSE(database_.execute("select 1; drop table t"));
  EXPECT_FALSE(database_.execute(""));
}

TEST_F(Sqlite, ATransactionRollsBackUnlessCommitted) {
  // The uncommitted pass comes first: its insert is undone at the end of the loop body, so the
  // second pass counts 0 again.
  for (const bool commit : {false, true}) {
    auto transaction = must(database_.begin());
    EXPECT_EQ(count_rows(), 0);
    must(database_.execute("insert into t values (1, 2)"));
    if (commit) must(transaction.commit());
  }
  EXPECT_EQ(count_rows(), 1);
}

TEST_F(Sqlite, OtherConnectionsKeepToTheirModeAndTheLock) {
  EXPECT_FALSE(Database::open(folder_ / "missing", Open::ReadWrite));
  auto reader = must(Database::open(path_, Open::ReadOnly));
  EXPECT_FALSE(reader.execute("delete from t"));
  must(reader.execute("VACUUM INTO ?1", to_utf8(folder_ / "backup")));
  EXPECT_TRUE(folder_.has("backup"));

  // Immediate takes the write lock at once, and the variable keeps it to the end of the test. The
  // rival waits only 10 ms instead of the default 5 seconds.
  const auto transaction = must(database_.begin(Begin::Immediate));
  auto rival = must(Database::open(path_, Open::ReadWrite, 10ms));
  EXPECT_EQ(failure_of(rival.begin(Begin::Immediate)), "database is locked");
}

}  // namespace
}  // namespace pelmora::sqlite
