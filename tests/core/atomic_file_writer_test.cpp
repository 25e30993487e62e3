// Saves through the atomic writer keep symbolic links, replace a hard-linked
// name alone, and leave nothing behind when the process is stopped half way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/stream.h"

using namespace qx;

namespace {

class AtomicWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = SystemTempDir() + "/qx_atomic_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    TQXAtomicFileWriter::SetUnnamedTemporaries(true);
    std::filesystem::remove_all(dir);
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  std::string Read(const std::string& path) const {
    std::vector<uint8_t> b;
    if (!ReadWholeFile(path, b, 1 << 20)) return "<unreadable>";
    return std::string(b.begin(), b.end());
  }
  void Save(const std::string& path, const std::string& text) const {
    TQXAtomicFileWriter w(path);
    ASSERT_TRUE(w.IsOpen());
    w.Stream().Write(text.data(), text.size());
    ASSERT_TRUE(w.Commit());
  }
  std::vector<std::string> Entries(const std::filesystem::path& in) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(in)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::filesystem::path dir;
};

TEST_F(AtomicWriterTest, SavingOntoASymbolicLinkRewritesItsTarget) {
  std::filesystem::create_directory(dir / "real");
  const std::string target = Path("real/doc.tif");
  Save(target, "old");
  ::chmod(target.c_str(), 0640);
  // A relative link, and a link to that link.
  std::filesystem::create_symlink("real/doc.tif", dir / "link.tif");
  std::filesystem::create_symlink(dir / "link.tif", dir / "link2.tif");
  for (const char* name : {"link.tif", "link2.tif"}) {
    SCOPED_TRACE(name);
    const std::string text = std::string("new through ") + name;
    {
      TQXAtomicFileWriter w(Path(name));
      EXPECT_EQ(w.FinalPath(), Path("real/doc.tif"));
      w.Stream().Write(text.data(), text.size());
      ASSERT_TRUE(w.Commit());
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / name));
    EXPECT_EQ(Read(target), text);
    EXPECT_EQ(Read(Path(name)), text);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
  EXPECT_EQ(Entries(dir / "real"), std::vector<std::string>{"doc.tif"});
  // A dangling link: the file it names is made, the link stays.
  std::filesystem::create_symlink("real/new.tif", dir / "dangling.tif");
  Save(Path("dangling.tif"), "made");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.tif"));
  EXPECT_EQ(Read(Path("real/new.tif")), "made");
}

// A hard-linked file is replaced for the name saved to only: the other names
// keep the old content. A rewrite in place would keep the link but could
// leave every name half written if the save stopped.
TEST_F(AtomicWriterTest, SavingOntoAHardLinkReplacesThatNameAlone) {
  const std::string a = Path("a.tif"), b = Path("b.tif");
  Save(a, "shared");
  std::filesystem::create_hard_link(a, b);
  Save(b, "mine");
  EXPECT_EQ(Read(b), "mine");
  EXPECT_EQ(Read(a), "shared");
  EXPECT_EQ(std::filesystem::hard_link_count(a), 1u);
  EXPECT_EQ(std::filesystem::hard_link_count(b), 1u);
}

// A child process writes a save that never ends; the parent stops it the
// way a user or the system would. The old file must be intact and the
// folder must hold nothing else.
TEST_F(AtomicWriterTest, ASaveStoppedBySignalLeavesNothingBehind) {
  struct TCase {
    const char* Name;
    bool Unnamed;
    int Signal;
  };
  // A named temporary file cannot survive SIGKILL's clean-up: that is why
  // the unnamed one is the default where the system has it.
  const TCase cases[] = {
      {"unnamed, SIGKILL", true, SIGKILL}, {"unnamed, SIGTERM", true, SIGTERM},
      {"named, SIGTERM", false, SIGTERM},  {"named, SIGINT", false, SIGINT},
      {"named, SIGHUP", false, SIGHUP},
  };
  const std::string target = Path("doc.tif");
  Save(target, "the old picture");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      TQXAtomicFileWriter::SetUnnamedTemporaries(c.Unnamed);
      TQXAtomicFileWriter w(target);
      const bool named = !w.TempPath().empty();
      std::vector<uint8_t> chunk(1 << 16, 0x5A);
      w.Stream().Write(chunk.data(), chunk.size());
      w.Stream().Flush();
      const char tell = w.IsOpen() && named != c.Unnamed ? 'y' : 'n';
      if (write(ready[1], &tell, 1) != 1) _exit(3);
      for (;;) {
        w.Stream().Write(chunk.data(), chunk.size());
        usleep(1000);
      }
    }
    close(ready[1]);
    char tell = 0;
    ASSERT_EQ(read(ready[0], &tell, 1), 1);
    close(ready[0]);
    EXPECT_EQ(tell, 'y') << "the child's writer did not take the expected kind of temporary file";
    if (!c.Unnamed) {  // the named temporary file is there
      EXPECT_EQ(Entries(dir).size(), 2u);
    }
    ASSERT_EQ(kill(pid, c.Signal), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The process ends as the signal ends it, not otherwise.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.Signal);
    EXPECT_EQ(Read(target), "the old picture");
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"doc.tif"});
  }
}

// A process that ignores SIGTERM keeps ignoring it: the writer's clean-up
// never turns an ignored signal into an end.
TEST_F(AtomicWriterTest, AnIgnoredSignalStaysIgnored) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGTERM, SIG_IGN);
    TQXAtomicFileWriter::SetUnnamedTemporaries(false);
    TQXAtomicFileWriter w(Path("doc.tif"));
    raise(SIGTERM);
    w.Stream().Write("done", 4);
    _exit(w.Commit() ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(Path("doc.tif")), "done");
}

}  // namespace
