#include "desktop/model/system_commands.h"

#include "core/base/paths.h"
#include "core/platform/autostart.h"
#include "core/platform/opener.h"
#include "desktop/model/access.h"

namespace pelmora::desktop {

void register_system_commands(ipc::Commands& commands, const Product& product,
                              const platform::Folders& folders,
                              const platform::Environment& environment) {
  commands.sync("plugin:app|version", [version = product.version] { return version; });

  // A desktop program needs no permission to notify.
  commands.sync("plugin:notification|is_permission_granted", [] { return true; });

  const platform::AutostartEntry entry(folders, product.identifier, product.name);
  commands.sync("plugin:autostart|is_enabled", [entry] { return entry.is_enabled(); });
  commands.sync("plugin:autostart|disable", [entry] { return entry.disable(); });
  commands.sync("plugin:autostart|enable",
                [entry]() -> Result<> { return entry.enable(TRY(platform::executable_path())); });

  commands.async("plugin:opener|open_url", {"url"}, [environment](std::string url) -> Result<> {
    TRY(check_url_to_open(url));
    return platform::open_url(environment, url);
  });
  commands.async("plugin:opener|reveal_item_in_dir", {"path"}, [environment](std::string path) {
    return platform::reveal_in_folder(environment, to_path(path));
  });
}

}  // namespace pelmora::desktop
