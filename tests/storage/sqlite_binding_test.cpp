// Where the keyed SQLite library is bound from, and what happens when it is missing or incomplete.
// Each case binds in a child process of its own: the binding is process-wide and never unloaded.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "platform/hresult.h"
#include "sqlite_test_support.h"
#include "storage/database_key.h"
#include "storage/sqlite_db.h"
#include "storage/sqlite_lib.h"
#include "support/subprocess_runner.h"
#include "support/temp_dir.h"

namespace {

const std::string kSystemLibrary = std::string(kSqliteSystemFolder) + "/" + kSqliteLibraryFileName;

// Runs body in a child whose module folder is folder.
int InChildWithModuleFolder(const std::string& folder, const std::function<int()>& body) {
  return RunInChild([&] {
           setenv("ZQBW_MODULE_DIR", folder.c_str(), 1);
           return body();
         })
      .status;
}

TEST(SqliteBinding, BindsTheCopyBesideTheModuleFirst) {
  TempDir module;
  std::filesystem::copy_file(kSystemLibrary, module.File(kSqliteLibraryFileName));
  EXPECT_EQ(0, InChildWithModuleFolder(module.path(), [&] {
              if (ZSqliteLib::Instance()->Load() != 0) return 1;
              return ZSqliteLib::Instance()->LoadedPath() == module.File(kSqliteLibraryFileName) ? 0 : 2;
            }));
}

TEST(SqliteBinding, FallsBackToTheSystemLibraryFolder) {
  TempDir module;
  EXPECT_EQ(0, InChildWithModuleFolder(module.path(), [&] {
              if (ZSqliteLib::Instance()->Load() != 0) return 1;
              if (ZSqliteLib::Instance()->LoadedPath() != kSystemLibrary) return 2;
              const ZSqliteEntries& table = ZSqliteLib::Instance()->entries();
              return table.open && table.key && table.column_text16 ? 0 : 3;
            }));
}

TEST(SqliteBinding, MissingLibraryIsReportedAndNothingIsBound) {
  EXPECT_EQ(0, RunInChild([] {
                 if (ZSqliteLib::Instance()->LoadFrom({"/nonexistent/" + std::string(kSqliteLibraryFileName)}) !=
                     kSqliteLibMissing) {
                   return 1;
                 }
                 return ZSqliteLib::Instance()->loaded() || ZSqliteLib::Instance()->entries().open ? 2 : 0;
               }).status);
}

// An incomplete library beside the module is refused whole, and an open through it touches no file.
TEST(SqliteBinding, IncompleteLibraryIsRefusedAndLeavesTheDatabaseAlone) {
  TempDir module;
  std::filesystem::copy_file(INCOMPLETE_SQLITE, module.File(kSqliteLibraryFileName));
  const std::string database = module.File("kept.dat");
  ASSERT_NE("error", SqlcipherOutput(database, DatabaseKey(), "create table t(a); insert into t values(1);"));
  const std::string before = FileBytes(database);
  EXPECT_EQ(0, InChildWithModuleFolder(module.path(), [&] {
              if (ZSqliteLib::Instance()->Load() != E_NOTIMPL) return 1;
              if (ZSqliteLib::Instance()->loaded() || ZSqliteLib::Instance()->entries().open) return 2;
              ZSqliteDB db;
              return db.Open(database.c_str(), -1, DatabaseKey().c_str()) == E_NOTIMPL ? 0 : 3;
            }));
  EXPECT_EQ(before, FileBytes(database));
}

}  // namespace

namespace {

// A connection owned by a process-wide object destroyed after the binding's first use still closes
// cleanly at exit.
TEST(SqliteBinding, ConnectionClosedDuringExitFindsTheBindingAlive) {
  TempDir dir;
  EXPECT_EQ(0, RunInChild([&] {
                 static std::unique_ptr<ZSqliteDB> owner;  // its destructor runs after the binding's creation
                 owner = std::make_unique<ZSqliteDB>();
                 return owner->Open(dir.File("exit.dat").c_str(), -1, DatabaseKey().c_str()) == 0 &&
                                owner->Exec("create table t(a);", nullptr) == 0
                            ? 0
                            : 1;
               }).status);
}

}  // namespace
