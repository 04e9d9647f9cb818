// The numbers on the navigation entries. Failures never show: a count route of
// an area that is not there yet simply leaves the numbers as they are.
import { api } from "./api";

class Counts {
  newReports = $state(0);
  ticketsMine = $state(0);
  ticketsOverdue = $state(0);
  errorsOpen = $state(0);
}
export const counts = new Counts();

interface ReportCounts {
  new?: number;
}
interface TicketCounts {
  mine?: number;
  overdue?: number;
}
interface ErrorCounts {
  open?: number;
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export async function refreshCounts(): Promise<void> {
  const [reports, tickets, errors] = await Promise.allSettled([
    api.get<ReportCounts>("/reports/counts"),
    api.get<TicketCounts>("/tickets/counts"),
    api.get<ErrorCounts>("/errors/counts"),
  ]);
  if (reports.status !== "fulfilled" || tickets.status !== "fulfilled") return;
  counts.newReports = num(reports.value?.new);
  counts.ticketsMine = num(tickets.value?.mine);
  counts.ticketsOverdue = num(tickets.value?.overdue);
  counts.errorsOpen = errors.status === "fulfilled" ? num(errors.value?.open) : 0;
}

export function resetCounts(): void {
  counts.newReports = 0;
  counts.ticketsMine = 0;
  counts.ticketsOverdue = 0;
  counts.errorsOpen = 0;
}

export function badgeText(n: number): string {
  return n > 99 ? "99+" : String(n);
}
