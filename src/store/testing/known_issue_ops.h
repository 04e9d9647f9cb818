#pragma once
// Tickets published to testers as known issues: the widget's list for a page
// and the testers' "Affects me too" entries.
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "store/core.h"
#include "store/mail/known_done.h"
#include "store/testing/task.h"

namespace tvn {

// One known issue as the widget gets it.
struct KnownIssue {
  std::int64_t id = 0;
  std::string title;
  std::string description;
  std::string status;
  std::int64_t count = 0;
  bool mine = false;
  std::string comment;
};
BOOST_DESCRIBE_STRUCT(KnownIssue, (), (id, title, description, status, count, mine, comment))
TVN_JSON_OMIT_EMPTY(KnownIssue, comment)

class KnownIssueOps : public virtual StoreCore {
 public:
  // The project's visible issues that cover the page, most entries first, at most 50.
  [[nodiscard]] Result<std::vector<KnownIssue>> KnownIssues(std::int64_t projectID,
                                                            std::string_view page,
                                                            std::string_view ref);
  // Records or refreshes the tester's entry; the ticket's new number of entries.
  [[nodiscard]] Result<std::int64_t> AddAffected(std::int64_t projectID, std::int64_t ticketID,
                                                 const TesterInfo& tester, std::string_view comment,
                                                 std::string_view lang);
  // Removes the tester's entry (none is no error); the new number of entries.
  [[nodiscard]] Result<std::int64_t> RemoveAffected(std::int64_t projectID, std::int64_t ticketID,
                                                    std::string_view ref);

 protected:
  KnownIssueOps() = default;
};

}  // namespace tvn
