/*
 * Drives a real Tray on Qt's offscreen platform by triggering the actions of its context menu and
 * clicking the buttons of its question, then checks the counters and recorded events that the
 * tray's callbacks leave behind. The application, the event sink and the tray are members of the
 * fixture, so each test starts with fresh ones.
 */
#include "desktop/tray.h"

#include <QAbstractButton>
#include <QApplication>
#include <set>

#include "core/ipc/testing/recorded_events.h"
#include "support/expect.h"

namespace pelmora::desktop {
namespace {

class TrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

  void choose(const QString& text) {
    for (QAction* action : tray_.icon()->contextMenu()->actions()) {
      if (action->text() == text) return action->trigger();
    }
    FAIL() << "no item " << text.toStdString();
  }

  /// Presses a button of the question on the screen. False when there is none.
  static bool answer(const QString& text) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->text() != text) continue;
        button->click();
        return true;
      }
    }
    return false;
  }

  // Order matters: QApplication keeps a reference to argc_, and the tray's widgets need a living
  // application. Members are destroyed in reverse, so the tray goes first.
  int argc_ = 0;
  QApplication application_{argc_, nullptr};
  ipc::RecordedEvents events_;
  bool gateway_runs_ = false;
  int shows_ = 0;
  int quits_ = 0;
  Tray tray_{
      {}, {[this] { ++shows_; }, [this] { return gateway_runs_; }, [this] { ++quits_; }}, events_};
};

TEST_F(TrayTest, QuitAsksFirstOnlyWhileTheGatewayRuns) {
  gateway_runs_ = true;
  choose("退出");
  ASSERT_TRUE(answer("取消"));
  EXPECT_EQ(quits_, 0);

  choose("退出");
  // Asking again shows the same box and connects nothing more, so one answer adds one to quits_.
  choose("退出");
  ASSERT_TRUE(answer("退出"));
  EXPECT_EQ(quits_, 1);

  gateway_runs_ = false;
  choose("退出");
  EXPECT_EQ(quits_, 2);
  EXPECT_FALSE(answer("取消"));
}

TEST_F(TrayTest, OnlySwitchingOffShowsTheWindow) {
  choose("开启");
  EXPECT_EQ(shows_, 0);
  tray_.set_active(true);
  choose("关闭");
  EXPECT_EQ(shows_, 1);
  EXPECT_EQ(events_.payloads("tray-service-toggle").size(), 2u);
}

TEST_F(TrayTest, EachStateHasAnImageOfItsOwn) {
  std::set<QByteArray> images;
  for (const bool active : {false, true}) {
    // No update and an update, each with the service off and on, make 2 × 2 = 4 images; the set
    // would merge equal ones.
    for (const auto& version : {std::optional<std::string>(), std::optional<std::string>("")}) {
      tray_.set_active(active);
      tray_.set_update(version);
      const QImage image = tray_.icon()->icon().pixmap(256).toImage();
      EXPECT_EQ(image.size(), QSize(256, 256));
      images.emplace(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    }
  }
  EXPECT_EQ(images.size(), 4u);
}

}  // namespace
}  // namespace pelmora::desktop
