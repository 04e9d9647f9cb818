#pragma once
// Tickets: the board list and counts, one ticket with its reports, history
// and comments, moves, report links, creation, changes and deletion. Every
// change runs in one transaction with its history entries and the
// tester-facing status of the reports it concerns.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/actor.h"
#include "store/batch_queue.h"
#include "store/core.h"
#include "store/inbox/ticket_records.h"

namespace tvn {

class TicketOps : public virtual StoreCore {
 public:
  // The matching tickets in board order, at most 2000, without reports and entries.
  [[nodiscard]] Result<std::vector<Ticket>> ListTickets(const TicketFilter& f);
  // One ticket with its linked reports and its "Affects me too" entries.
  [[nodiscard]] Result<Ticket> GetTicket(std::int64_t id);
  // The "Affects me too" entries of the ticket, newest first.
  [[nodiscard]] Result<std::vector<Affected>> TicketAffected(std::int64_t ticketID);
  // The account's tickets outside "done", and how many of them are overdue.
  [[nodiscard]] Result<TicketBadges> TicketCounts(std::int64_t userID);

  // Every entry of the ticket, oldest first; does not check the ticket.
  [[nodiscard]] Result<std::vector<TicketEvent>> ListTicketEvents(std::int64_t ticketID);
  [[nodiscard]] Result<TicketEvent> AddTicketComment(std::int64_t ticketID, std::string_view text,
                                                     const Actor& by);
  [[nodiscard]] Result<TicketEvent> UpdateTicketComment(std::int64_t id, std::int64_t userID,
                                                        std::string_view text);
  [[nodiscard]] Result<void> DeleteTicketComment(std::int64_t id, std::int64_t userID);
  [[nodiscard]] Result<TicketEvent> getEvent(std::int64_t id);

  // Places the ticket at index of column (below 0 or past the end: the bottom).
  [[nodiscard]] Result<Ticket> MoveTicket(std::int64_t id, std::string_view column,
                                          std::int64_t index, const Actor& by);
  [[nodiscard]] Result<void> LinkReports(std::int64_t id, std::span<const std::string> reportIDs,
                                         const Actor& by);
  [[nodiscard]] Result<void> UnlinkReport(std::int64_t id, std::string_view reportID,
                                          const Actor& by);
  [[nodiscard]] Result<void> DeleteTicket(std::int64_t id);

  // errorGroupID above 0 links that error group (of the same project) in the
  // same transaction, so a ticket never exists without the link asked for.
  [[nodiscard]] Result<Ticket> CreateTicket(const TicketInput& in,
                                            std::span<const std::string> reportIDs, const Actor& by,
                                            std::int64_t errorGroupID = 0);
  [[nodiscard]] Result<Ticket> UpdateTicket(std::int64_t id, const TicketPatch& p, const Actor& by);

 protected:
  TicketOps() = default;

  // The ticket row alone (no reports, no entries) on c; errs::notFound when absent.
  [[nodiscard]] Result<Ticket> ticketRow(Conn& c, std::int64_t id);
  // Writes one history entry on c.
  [[nodiscard]] Result<void> event(Conn& c, std::int64_t ticketID, std::string_view kind,
                                   const Actor& by, std::string_view from, std::string_view to,
                                   std::string_view text = {});
  // The entry that userID may change or delete: a comment of their own or one
  // without an account.
  [[nodiscard]] Result<TicketEvent> ownComment(std::int64_t id, std::int64_t userID);
  // Places t (as read in the same transaction) in column at index, renumbering
  // that column; a change of column is stamped, written to the history and
  // passed on to the linked reports' testers.
  [[nodiscard]] Result<void> moveTx(Conn& c, const Ticket& t, std::string_view column,
                                    std::int64_t index, const Actor& by);
  // Links the reports (all of projectID) to the ticket and stamps the ticket.
  [[nodiscard]] Result<void> link(Conn& c, std::int64_t ticketID, std::int64_t projectID,
                                  std::span<const std::string> reportIDs, const Actor& by);

  // The known-issue fields of a change, applied inside its transaction.
  [[nodiscard]] Result<void> patchPublic(Conn& c, const Ticket& old, const Actor& by,
                                         const TicketPatch& p);
  // Queues the known-issue mails of a ticket that has just reached "done".
  [[nodiscard]] Result<void> enqueueAffectedMails(Conn& c, std::int64_t ticketID);

 private:
  // Moves that arrive together share one transaction in arrival order, so one
  // commit (and its sync to disk) serves them all; each caller still returns
  // only once its own move is committed.
  struct PendingMove;
  void moveBatch(std::span<PendingMove* const> batch);
  [[nodiscard]] Result<Ticket> moveOne(Conn& c, const PendingMove& m);
  store::BatchQueue<PendingMove> moves_{"ticket move"};
};

// The title trimmed, when it has 1 to 200 code points.
[[nodiscard]] Result<std::string> checkTitle(std::string_view title);

}  // namespace tvn
