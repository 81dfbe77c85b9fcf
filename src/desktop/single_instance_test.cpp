#include "desktop/single_instance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>

#include <gtest/gtest.h>

#include "desktop/qt_text.h"
#include "support/temp_dir.h"

namespace pelmora::desktop {
namespace {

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

INSTANTIATE_TEST_SUITE_P(DataFolders, SingleInstanceTest,
                         ::testing::Values(DataFolder::Short, DataFolder::Deep),
                         [](const auto& info) {
                           return info.param == DataFolder::Short ? "Short" : "Deep";
                         });

}  // namespace
}  // namespace pelmora::desktop
