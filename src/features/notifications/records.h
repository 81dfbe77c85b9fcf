#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/json/record.h"

namespace pelmora::notifications {

/// The screen of the UI that a notification leads to.
struct NotificationTarget {
  // Named as their enum's variants, since error texts name them.
  struct Overview {
    static constexpr auto json = record("NotificationTarget::Overview");
  };
  struct Announcement {
    /// "{id}:{publishedAt}"; none for the list of announcements.
    std::optional<std::string> key;
    static constexpr auto json =
        record("NotificationTarget::Announcement", field("key", &Announcement::key));
  };
  struct Tessary {
    static constexpr auto json = record("NotificationTarget::Tessary");
  };
  struct Recharge {
    static constexpr auto json = record("NotificationTarget::Recharge");
  };
  struct Plans {
    static constexpr auto json = record("NotificationTarget::Plans");
  };
  struct Team {
    std::string workspace_id;
    static constexpr auto json =
        record("NotificationTarget::Team", field("workspaceId", &Team::workspace_id));
  };

  std::variant<Overview, Announcement, Tessary, Recharge, Plans, Team> view;

  static constexpr auto json =
      tagged("NotificationTarget", "view", &NotificationTarget::view,
             {"overview", "announcement", "tessary", "recharge", "plans", "team"});
};

/// Something that the UI wants the user to know about while they look elsewhere.
struct NotifyInput {
  std::string kind;
  std::string title;
  std::string body;
  std::optional<std::string> dedupe_key;

  static constexpr auto json = record(
      "NotifyInput", field("kind", &NotifyInput::kind), field("title", &NotifyInput::title),
      field("body", &NotifyInput::body), field("dedupeKey", &NotifyInput::dedupe_key).defaulted());
};

/// A notification that the user clicked, waiting for the UI to go there.
struct NotificationActivation {
  std::string id;
  NotificationTarget target;

  static constexpr auto json =
      record("NotificationActivation", field("id", &NotificationActivation::id),
             field("target", &NotificationActivation::target));
};

}  // namespace pelmora::notifications
