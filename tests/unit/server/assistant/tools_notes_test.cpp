/*
 * Covers adding a note to a report and changing a report's status, called through the tools and
 * then checked in the store. Both actions leave an entry in the report's notes, so the number of
 * notes shows whether a call changed anything. The error cases pin the exact texts.
 */
#include <gtest/gtest.h>

#include "unit/server/assistant/assistant_fixture.h"

namespace tvn::testing {
namespace {

namespace bj = boost::json;

class NoteTools : public AssistantFixture {};

TEST_F(NoteTools, AddReportNoteAsTheToken) {
  Report r = report(project("Shop"), kToolClock);
  // The blanks around the text are there to be trimmed; the stored note is checked without them.
  std::string got = ok("add_report_note", {{"report_id", r.id}, {"text", "  cause: null check  "}});
  auto notes = store_->ListNotes(r.id);
  ASSERT_TRUE(notes && notes->size() == 1);
  EXPECT_EQ(notes->front().text, "cause: null check");
  EXPECT_EQ(notes->front().kind, "note");
  EXPECT_EQ(got, "{\n \"author\": \"Token: ci\",\n \"note_id\": " +
                     std::to_string(notes->front().id) + ",\n \"report_id\": \"" + r.id + "\"\n}");
}

TEST_F(NoteTools, NoteTextLimits) {
  Report r = report(project("Shop"), kToolClock);
  std::string limit;
  // This character takes two bytes in UTF-8, so the text is 10000 characters but 20000 bytes. It
  // is accepted, which shows that the limit counts characters.
  for (int i = 0; i < 10000; ++i) limit += "é";
  EXPECT_FALSE(call("add_report_note", {{"report_id", r.id}, {"text", limit}}).isError);
  // The two missing reports differ in their answer: an ID of the wrong form, here in capitals, is
  // an "unknown report ID", while a well-formed one without a report is "not found".
  struct Case {
    const char* label;
    std::string id, text, want;
  } cases[] = {
      {"blank", r.id, " \n\t ", "note.textRequired: text required"},
      {"too long", r.id, limit + "é", "note.tooLong: at most 10000 characters"},
      {"malformed id", "r_AAAAAAAAAAAAAAAA", "x", "common.notFound: unknown report ID"},
      {"absent report", "r_aaaaaaaaaaaaaaaa", "x", "common.notFound: not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(fails("add_report_note", {{"report_id", c.id}, {"text", c.text}}), c.want);
  }
  // The one note is the text of exactly the limit accepted above; the refused calls added none.
  EXPECT_EQ(store_->ListNotes(r.id)->size(), 1u);
}

TEST_F(NoteTools, SetReportStatus) {
  Report r = report(project("Shop"), kToolClock);
  const std::string want = "{\n \"report_id\": \"" + r.id + "\",\n \"status\": \"done\"\n}";
  EXPECT_EQ(ok("set_report_status", {{"report_id", r.id}, {"status", "done"}}), want);
  // The same status again changes nothing and writes no second entry.
  EXPECT_EQ(ok("set_report_status", {{"report_id", r.id}, {"status", "done"}}), want);
  auto notes = store_->ListNotes(r.id);
  ASSERT_TRUE(notes && notes->size() == 1);
  // A status change is stored among the notes under its own kind, with the token as author.
  EXPECT_EQ(notes->front().kind, "status");
  EXPECT_EQ(notes->front().author, "Token: ci");
  EXPECT_EQ(store_->GetReport(r.id)->status, "done");

  EXPECT_EQ(fails("set_report_status", {{"report_id", r.id}, {"status", "closed"}}),
            "report.statusInvalid: status must be new, done or discarded");
  // This ID differs from the next one in its last character alone, and the 1 there is enough for
  // it to be refused by its form.
  EXPECT_EQ(fails("set_report_status", {{"report_id", "r_aaaaaaaaaaaaaaa1"}, {"status", "done"}}),
            "common.notFound: unknown report ID");
  EXPECT_EQ(fails("set_report_status", {{"report_id", "r_aaaaaaaaaaaaaaaa"}, {"status", "done"}}),
            "common.notFound: not found");
}

TEST_F(NoteTools, LinkedReportFollowsItsTicket) {
  Project p = project("Shop");
  Report r = report(p, kToolClock);
  // The ticket gets the fixed ID 12 because the error text names it.
  run(*store_, "INSERT INTO tickets (id, project_id, title, created_at, updated_at) VALUES (12, " +
                   std::to_string(p.id) + ", 'T', 1, 1)");
  run(*store_, "UPDATE reports SET ticket_id = 12 WHERE id = '" + r.id + "'");
  // Named before the status is looked at.
  for (const char* status : {"done", "closed"}) {
    EXPECT_EQ(fails("set_report_status", {{"report_id", r.id}, {"status", status}}),
              "report.hasTicket: the report follows ticket #12 – move the ticket with "
              "update_ticket instead");
  }
}

TEST_F(NoteTools, ReadTokensCannotWrite) {
  Report r = report(project("Shop"), kToolClock);
  for (const char* tool : {"add_report_note", "set_report_status"}) {
    SCOPED_TRACE(tool);
    // The tools take different fields, so each gets valid arguments and the refusal can only come
    // from the token. The comparison goes through std::string because two char pointers would be
    // compared by address.
    ToolAnswer a = call(tool,
                        tool == std::string("add_report_note")
                            ? bj::object{{"report_id", r.id}, {"text", "x"}}
                            : bj::object{{"report_id", r.id}, {"status", "done"}},
                        true, false);
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.text, "auth.readOnlyToken: this token can only read");
  }
  // Zero covers both tools, since a status change would have left an entry here too.
  EXPECT_EQ(store_->ListNotes(r.id)->size(), 0u);
}

}  // namespace
}  // namespace tvn::testing
