#include "server/errors/release_maps.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "store/all/store.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using testing::run;
using testing::TempDir;

class ReleaseMapsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Open(dir_.file("t.db"));
    ASSERT_TRUE(s.has_value());
    store_ = std::move(*s);
    run(*store_,
        "INSERT INTO projects (id, name, key, created_at, updated_at) VALUES "
        "(1, 'Shop', 'k1', 1, 1)");
    shop_.id = 1;
    shop_.key = "k1";
    maps_ = std::make_unique<ReleaseMaps>(*store_);
  }

  std::int64_t save(std::string release, std::string name) {
    SourceMap m;
    m.project_id = 1;
    m.release = std::move(release);
    m.name = std::move(name);
    auto saved = store_->SaveSourceMap(m);
    EXPECT_TRUE(saved.has_value());
    return m.id;
  }

  std::vector<std::string> names(const Project& p, std::string_view release) {
    std::vector<std::string> out;
    for (const SourceMap& m : *maps_->get(p, release)) out.push_back(m.name);
    return out;
  }

  TempDir dir_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<ReleaseMaps> maps_;
  Project shop_;
};

using Names = std::vector<std::string>;

// Every change goes through the store's own operations (the routes and the
// pruning job call them), and the lookup right after sees it.
TEST_F(ReleaseMapsTest, SavesDeletionsAndPruningAreSeenByTheNextLookup) {
  EXPECT_EQ(names(shop_, "1.0"), Names{});
  EXPECT_EQ(names(shop_, ""), Names{});

  save("1.0", "/assets/b.js");
  EXPECT_EQ(names(shop_, "1.0"), Names{"/assets/b.js"});
  const std::int64_t a = save("1.0", "/assets/a.js");
  EXPECT_EQ(names(shop_, "1.0"), (Names{"/assets/a.js", "/assets/b.js"}));  // by name
  EXPECT_EQ(names(shop_, "2.0"), Names{});
  save("2.0", "/assets/a.js");
  EXPECT_EQ(names(shop_, "2.0"), Names{"/assets/a.js"});
  EXPECT_EQ(names(shop_, "1.0"), (Names{"/assets/a.js", "/assets/b.js"}));

  ASSERT_TRUE(store_->DeleteSourceMaps(1, "", a, "sourcemaps", "ann").has_value());
  EXPECT_EQ(names(shop_, "1.0"), Names{"/assets/b.js"});

  // Keeping one release removes 1.0, whose newest upload is the older one.
  ASSERT_TRUE(store_->PruneSourcemaps(1, 1).has_value());
  EXPECT_EQ(names(shop_, "1.0"), Names{});
  EXPECT_EQ(names(shop_, "2.0"), Names{"/assets/a.js"});

  ASSERT_TRUE(store_->DeleteSourceMaps(1, "2.0", 0, "sourcemaps", "ann").has_value());
  EXPECT_EQ(names(shop_, "2.0"), Names{});
}

// A deleted project takes its maps along without the maps' operations; a new
// project given the same id must not see them.
TEST_F(ReleaseMapsTest, AReusedProjectIDStartsWithoutTheOldMaps) {
  save("1.0", "/assets/a.js");
  ASSERT_EQ(names(shop_, "1.0"), Names{"/assets/a.js"});
  run(*store_, "DELETE FROM projects WHERE id = 1");
  run(*store_,
      "INSERT INTO projects (id, name, key, created_at, updated_at) VALUES "
      "(1, 'Other', 'k2', 1, 1)");
  ASSERT_EQ(testing::scalar(*store_, "SELECT COUNT(*) FROM sourcemaps"), "0");
  Project other;
  other.id = 1;
  other.key = "k2";
  EXPECT_EQ(names(other, "1.0"), Names{});
}

}  // namespace
}  // namespace tvn
