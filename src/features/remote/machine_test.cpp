#include "features/remote/machine.h"

#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::remote {
namespace {

TEST(Machine, IsLabelledWithItsNameAsItStands) {
  platform::Environment environment;
  EXPECT_EQ(get_machine_label(environment), "Windows PC");
  EXPECT_EQ(get_machine_label(environment.set("COMPUTERNAME", " 书房 ")), " 书房 ");
  EXPECT_EQ(get_machine_label(environment.set("COMPUTERNAME", "\xFF")), "Windows PC");
}

TEST(Machine, ResolvesOnlyFoldersThatExist) {
  const TempDir root;
  const Path file = root.write("项目/notes.txt", "");
  create_directory_symlink(root / "项目", root / "link");

  EXPECT_EQ(canonicalize_existing_dir(" " + to_utf8(root / "link/.") + " "),
            to_utf8(canonical(root / "项目")));
  EXPECT_EQ(failure_of(canonicalize_existing_dir(" \t")), "目录不能为空");
  EXPECT_EQ(failure_of(canonicalize_existing_dir(to_utf8(root / "gone"))), "目录不存在");
  EXPECT_EQ(failure_of(canonicalize_existing_dir(to_utf8(file))), "请选择一个文件夹");
  // The system would read the name only up to the NUL, which is the folder above.
  const std::string cut = to_utf8(root / "项目") + std::string(1, '\0') + "/gone";
  EXPECT_EQ(failure_of(canonicalize_existing_dir(cut)), "目录不存在");
}

}  // namespace
}  // namespace pelmora::remote
