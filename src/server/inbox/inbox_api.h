#pragma once
// The inbox routes: report lists and search, a report's detail and files,
// its notes and team replies, status changes and deletions, the deletion log,
// and the delivery log of the tester mails.
#include <optional>
#include <string>

#include "server/core/core.h"
#include "store/reports/report.h"

namespace tvn {

class InboxApi {
 public:
  explicit InboxApi(Core& core);
  InboxApi(const InboxApi&) = delete;
  InboxApi& operator=(const InboxApi&) = delete;

  // The report named by the path value rid, with its context; on nullopt the
  // 404 (or 500) has been written. Malformed ids never reach the database.
  std::optional<Report> reportFromPath(http::Response& w, const http::Request& r);
  // A note's text from the body, trimmed, 1 to kNoteTextMax code points; on nullopt
  // the 400 has been written.
  std::optional<std::string> noteText(http::Response& w, const http::Request& r);

 private:
  void routes();
  void findReports(http::Response& w, const http::Request& r);
  void reportCounts(http::Response& w, const http::Request& r);
  void reportNeighbors(http::Response& w, const http::Request& r);
  void getReport(http::Response& w, const http::Request& r);
  void listReports(http::Response& w, const http::Request& r);
  void reportScreenshot(http::Response& w, const http::Request& r);
  void reportReplay(http::Response& w, const http::Request& r);
  void listNotes(http::Response& w, const http::Request& r);
  void addNote(http::Response& w, const http::Request& r);
  void updateNote(http::Response& w, const http::Request& r);
  void deleteNote(http::Response& w, const http::Request& r);
  void patchReport(http::Response& w, const http::Request& r);
  void bulkReports(http::Response& w, const http::Request& r);
  void deleteReport(http::Response& w, const http::Request& r);
  void listDeletions(http::Response& w, const http::Request& r);
  void addReply(http::Response& w, const http::Request& r);

  Core& core_;
  Store& store_;
  const Config& cfg_;
};

}  // namespace tvn
