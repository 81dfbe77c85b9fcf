#include "desktop/single_instance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/qt_text.h"
#include "support/temp_dir.h"

namespace pelmora::desktop {
namespace {

using namespace std::chrono_literals;

/// Where the user's data folder lies: in a short path, or in one too deep for a socket beside it.
enum class DataFolder { Short, Deep };

class SingleInstanceTest : public ::testing::TestWithParam<DataFolder> {
 protected:
  void SetUp() override {
    // A temp folder that every user may write to, as a shared one is, and a runtime folder that
    // only this user may.
    std::filesystem::permissions(shared_temp_.path(), std::filesystem::perms::all);
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);
    earlier_temp_ = qgetenv("TMPDIR");
    earlier_runtime_ = qgetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", to_qt(to_utf8(shared_temp_.path())).toUtf8());
    qputenv("XDG_RUNTIME_DIR", to_qt(to_utf8(runtime_.path())).toUtf8());
  }
  void TearDown() override {
    qputenv("TMPDIR", earlier_temp_);
    qputenv("XDG_RUNTIME_DIR", earlier_runtime_);
  }

  Path data_folder() const {
    return GetParam() == DataFolder::Short ? data_.path()
                                           : data_ / (std::string(120, 'd') + "/.local/share/x");
  }

  /// Calls the event loop until `done` holds, for at most a few seconds.
  static bool wait_for(const std::function<bool()>& done) {
    for (const QDeadlineTimer deadline(5000); !deadline.hasExpired();) {
      if (done()) return true;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
  }

  int argc_ = 0;
  QCoreApplication application_{argc_, nullptr};
  TempDir shared_temp_;
  TempDir runtime_;
  TempDir data_;
  QByteArray earlier_temp_;
  QByteArray earlier_runtime_;
};

TEST_P(SingleInstanceTest, ALaterLaunchReachesTheFirstAndNoOneWhoTakesItsPlaceInTheTempFolder) {
  SingleInstance first(data_folder());
  ASSERT_EQ(first.claim().value(), SingleInstance::Role::First);
  int knocks = 0;
  first.on_second_instance([&] { ++knocks; });

  // Whatever the first put into the shared folder, another user could take over.
  std::vector<std::unique_ptr<QLocalServer>> squatters;
  for (const QFileInfo& entry : QDir(QDir::tempPath()).entryInfoList(QDir::System)) {
    auto& squatter = squatters.emplace_back(std::make_unique<QLocalServer>());
    QLocalServer::removeServer(entry.absoluteFilePath());
    ASSERT_TRUE(squatter->listen(entry.absoluteFilePath()));
  }

  SingleInstance second(data_folder());
  EXPECT_EQ(second.claim().value(), SingleInstance::Role::Second);
  EXPECT_TRUE(wait_for([&] { return knocks == 1; }));
}

TEST_P(SingleInstanceTest, ALockLeftByARunThatEndedDoesNotKeepTheNextFromStarting) {
  // What a run that ended without removing its lock can leave: a power cut before its words were
  // on disk, or words that name this machine by a name it no longer has.
  const std::vector<std::pair<std::string, std::string>> leftovers = {
      {"empty", ""},
      {"torn", "41"},
      {"another host name", "999999\npelmora\nrenamed-machine\n\n\n"},
  };
  for (const auto& [leftover, words] : leftovers) {
    SCOPED_TRACE(leftover);
    std::filesystem::create_directories(data_folder());
    std::ofstream(data_folder() / "instance.lock", std::ios::trunc) << words;

    const auto started = std::chrono::steady_clock::now();
    {
      SingleInstance next(data_folder());
      EXPECT_EQ(next.claim().value(), SingleInstance::Role::First);
      EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

      SingleInstance later(data_folder());
      EXPECT_EQ(later.claim().value(), SingleInstance::Role::Second);
    }
  }
}

TEST_P(SingleInstanceTest, ALockThatItsHolderStillHoldsIsWaitedFor) {
  // A holder that has stopped answering is shutting down: its lock is its own until it lets go.
  std::filesystem::create_directories(data_folder());
  QLockFile holder(to_qt(to_utf8(data_folder() / "instance.lock")));
  ASSERT_TRUE(holder.tryLock(0));
  std::thread letting_go([&] {
    std::this_thread::sleep_for(1500ms);
    holder.unlock();
  });

  const auto started = std::chrono::steady_clock::now();
  SingleInstance next(data_folder());
  EXPECT_EQ(next.claim().value(), SingleInstance::Role::First);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
  letting_go.join();
}

INSTANTIATE_TEST_SUITE_P(DataFolders, SingleInstanceTest,
                         ::testing::Values(DataFolder::Short, DataFolder::Deep),
                         [](const auto& info) {
                           return info.param == DataFolder::Short ? "Short" : "Deep";
                         });

}  // namespace
}  // namespace pelmora::desktop
