ALTER TABLE reports ADD COLUMN tester_ref TEXT NOT NULL DEFAULT '';
ALTER TABLE reports ADD COLUMN tester_status TEXT NOT NULL DEFAULT 'new';
ALTER TABLE reports ADD COLUMN tester_updated_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE reports ADD COLUMN lang TEXT NOT NULL DEFAULT '';
ALTER TABLE reports ADD COLUMN mail_optout INTEGER NOT NULL DEFAULT 0;
CREATE INDEX reports_tester ON reports(project_id, tester_ref);

-- Older reports get the tester-facing status their ticket or inbox status implies.
UPDATE reports SET
  tester_updated_at = created_at,
  tester_status = CASE
    WHEN ticket_id IS NOT NULL THEN
      CASE WHEN (SELECT col FROM tickets WHERE tickets.id = reports.ticket_id) = 'done'
        THEN 'done' ELSE 'in_progress' END
    WHEN status IN ('done', 'discarded') THEN status
    ELSE 'new'
  END;

CREATE TABLE mail_queue (
  id INTEGER PRIMARY KEY,
  report_id TEXT REFERENCES reports(id) ON DELETE CASCADE,
  project_id INTEGER REFERENCES projects(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  note_id INTEGER,
  to_addr TEXT NOT NULL,
  lang TEXT NOT NULL DEFAULT 'en',
  status TEXT NOT NULL DEFAULT 'pending',
  attempts INTEGER NOT NULL DEFAULT 0,
  next_at INTEGER NOT NULL,
  last_error TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  sent_at INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX mail_queue_due ON mail_queue(status, next_at);

CREATE TABLE mail_optouts (
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  email TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (project_id, email)
);
