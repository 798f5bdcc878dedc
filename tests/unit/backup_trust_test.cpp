// Which folders backups may go to, judged on real folders: a path is trusted as it is walked only
// when no link and no "." or ".." lies on it; otherwise the folders it resolves to are judged.
#include "journal/backup_trust.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/image_builder.h"

using tabmend_test::TempDir;

TEST(BackupTrust, AFolderIsJudgedWhereItsPathLeads) {
  platform::Requests& system = platform::System();
  const std::string dir = TempDir();
  if (const std::string why = DistrustOfFolder(system, dir); !why.empty()) {
    GTEST_SKIP() << "the temporary folder itself is not trusted here: " << why;
  }
  ASSERT_EQ(mkdir((dir + "/plain").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "/open").c_str(), 0700), 0);
  ASSERT_EQ(chmod((dir + "/open").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir + "/open/inner").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "/sticky").c_str(), 0700), 0);
  ASSERT_EQ(chmod((dir + "/sticky").c_str(), 01777), 0);
  ASSERT_EQ(mkdir((dir + "/sticky/mine").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir + "/plain").c_str(), (dir + "/to-plain").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/open").c_str(), (dir + "/to-open").c_str()), 0);
  { std::ofstream file(dir + "/file"); }
  const std::string openFolder = "others may write to its folder " + dir + "/open";
  struct Case {
    std::string folder;
    std::string why;
  } cases[] = {
      {dir + "/plain", ""},
      {dir + "/to-plain", ""},
      {dir + "/plain/../plain", ""},
      {dir + "/sticky/mine", ""},
      {dir + "/open/inner", openFolder},
      {dir + "/to-open/inner", openFolder},
      {dir + "/open/../open/inner", openFolder},
      {dir + "/missing", "its folder " + dir + "/missing cannot be looked at"},
      {dir + "/file", dir + "/file is no folder"},
  };
  for (const Case& c : cases) EXPECT_EQ(DistrustOfFolder(system, c.folder), c.why) << c.folder;
}
