/*
 * Checks the log of a ticket, where comments and history entries share one table and one list.
 * Entries are written through the store's calls, then read back as a list, as the fixture's short
 * history text or as JSON. The tests cover the order of entries, who may change or delete a
 * comment, and which time stamps a change touches.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/write.h"
#include "store/codes.h"
#include "store/inbox/codes.h"
#include "unit/store/inbox/ticket_fixture.h"

namespace tvn::testing {
namespace {

class TicketEvents : public TicketStore {};

TEST_F(TicketEvents, NewTicketHasCreatedOnlyAndSameSecondKeepsOrder) {
  const std::int64_t id = ticket(1, "t");
  auto events = store_->ListTicketEvents(id);
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].kind, "created");
  EXPECT_EQ((*events)[0].user_id, ann_.userID);
  // An entry without text leaves the key out of its JSON altogether.
  EXPECT_EQ(json::write((*events)[0]).find("\"text\""), std::string::npos);

  // The clock stands still through these three calls, so the entries share one created_at and only
  // their entry numbers keep them in order.
  ASSERT_TRUE(store_->AddTicketComment(id, "first", ann_).has_value());
  ASSERT_TRUE(store_->MoveTicket(id, "test", -1, ann_).has_value());
  ASSERT_TRUE(store_->AddTicketComment(id, "second", ann_).has_value());
  EXPECT_EQ(history(id), "created, comment, column open>test, comment");
  // An older created_at sorts first whatever the entry number.
  run(*store_, "UPDATE ticket_events SET created_at = 5 WHERE text = 'second'");
  EXPECT_EQ(history(id), "comment, created, comment, column open>test");

  // Listing the entries of an unknown ticket gives an empty list, not an error.
  auto none = store_->ListTicketEvents(999);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(TicketEvents, OwnerRule) {
  const std::int64_t id = ticket(1, "t");
  const std::int64_t annC = store_->AddTicketComment(id, "ann's", ann_)->id;
  // User id 0 marks an author without an account, here an API token; nobody owns such a comment,
  // so bob may change it below.
  const std::int64_t tokenC = store_->AddTicketComment(id, "token's", {0, "Token: ci"})->id;
  const std::int64_t created =
      std::stoll(scalar(*store_, "SELECT id FROM ticket_events WHERE kind = 'created'"));
  struct Case {
    std::string name;
    std::int64_t entry;
    std::int64_t user;
    std::string code;  // "" for success
  };
  const std::int64_t ann = ann_.userID, bob = bob_.userID;
  // The order of the cases matters: a case that succeeds also deletes its comment, so bob's
  // refused attempt on ann's comment has to come before her own. History entries answer like
  // missing ones, with common.notFound.
  const std::vector<Case> cases = {
      {"another user's comment", annC, bob, "comment.notOwn"},
      {"own comment", annC, ann, ""},
      {"token comment by anyone", tokenC, bob, ""},
      {"history entry", created, ann, "common.notFound"},
      {"missing", 9999, ann, "common.notFound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Update runs before delete because both must meet the same entry and give the same code.
    auto up = store_->UpdateTicketComment(c.entry, c.user, "changed");
    EXPECT_EQ(up ? "" : up.error().code, c.code);
    auto del = store_->DeleteTicketComment(c.entry, c.user);
    EXPECT_EQ(del ? "" : del.error().code, c.code);
  }
  // Both comments are gone and the created entry has survived the attempt to delete it.
  EXPECT_EQ(history(id), "created");
}

TEST_F(TicketEvents, ChangedCommentCarriesUpdatedAt) {
  const std::int64_t id = ticket(1, "t");
  auto c = store_->AddTicketComment(id, "text", ann_);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->updated_at, 0);
  // An updated_at of 0 means never changed and is left out of the JSON.
  EXPECT_EQ(json::write(*c).find("updated_at"), std::string::npos);
  now_ += 60;
  auto up = store_->UpdateTicketComment(c->id, ann_.userID, "new text");
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->text, "new text");
  EXPECT_EQ(up->updated_at, now_);
  EXPECT_EQ(up->created_at, 1700000000);
  // Comments leave the ticket's stamp alone.
  EXPECT_EQ(store_->GetTicket(id)->updated_at, 1700000000);
}

TEST_F(TicketEvents, DeletedAccountLeavesCommentsToEveryone) {
  const std::int64_t id = ticket(1, "t");
  const std::int64_t c = store_->AddTicketComment(id, "bob's", bob_)->id;
  // Deleting the account clears user_id but keeps the author's name. With no owner left, the
  // comment opens to other users, as a token's comment does.
  run(*store_, "DELETE FROM users WHERE id = " + std::to_string(bob_.userID));
  auto e = store_->getEvent(c);
  ASSERT_TRUE(e.has_value());
  EXPECT_FALSE(e->user_id.has_value());
  EXPECT_EQ(e->author, "bob");
  EXPECT_TRUE(store_->UpdateTicketComment(c, ann_.userID, "ann now").has_value());
}

TEST_F(TicketEvents, CommentOnMissingTicket) {
  auto res = store_->AddTicketComment(42, "x", ann_);
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(apierr::Is(res.error(), errs::notFound));
}

}  // namespace
}  // namespace tvn::testing
