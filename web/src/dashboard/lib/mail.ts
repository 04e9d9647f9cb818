// The mail settings and the delivery log as the mail routes answer them.

export interface MailSettings {
  configured: boolean;
  from: string;
  has_password: boolean;
  host: string;
  port: number;
  public_url: string;
  public_url_fixed: boolean;
  user: string;
}

export interface MailJob {
  id: number;
  report_id: string;
  project_id: number;
  project_name: string;
  kind: string;
  affected_id?: number;
  ticket_id?: number;
  note_id?: number;
  to: string;
  lang: string;
  status: string;
  attempts: number;
  next_at: number;
  last_error?: string;
  created_at: number;
  sent_at?: number;
}

export interface MailForm {
  host: string;
  port: number | string | null;
  user: string;
  from: string;
  password: string;
  changePassword: boolean;
}

export function mailForm(s: MailSettings): MailForm {
  return { host: s.host, port: s.port ? String(s.port) : "", user: s.user, from: s.from, password: "", changePassword: false };
}

// The PUT body. Without `password` the server keeps the stored one (unless host
// or port change); an empty text given on purpose removes it.
export function mailBody(form: MailForm, hasPassword: boolean) {
  const port = String(form.port ?? "").trim();
  const body: { host: string; port: number; user: string; from: string; password?: string } = {
    host: form.host,
    port: port === "" ? 0 : Number(port),
    user: form.user,
    from: form.from,
  };
  if (form.changePassword || !hasPassword) body.password = form.password;
  return body;
}

export const statusStyle: Record<string, string> = { sent: "ok", pending: "warn", failed: "danger" };

export function canRetry(job: MailJob): boolean {
  return job.status === "failed" || job.status === "skipped";
}

// Delivery time, or the queueing time while there is none.
export function logTime(job: MailJob): number {
  return job.sent_at || job.created_at;
}
