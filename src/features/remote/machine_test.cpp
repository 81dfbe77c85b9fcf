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
  // No folder's name holds a NUL: the text is not cut short into the name of the folder before it.
  using namespace std::string_literals;
  EXPECT_EQ(failure_of(canonicalize_existing_dir(to_utf8(root / "项目") + "\0/gone"s)),
            "目录不存在");
}

}  // namespace
}  // namespace pelmora::remote
