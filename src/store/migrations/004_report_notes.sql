ALTER TABLE reports ADD COLUMN updated_at INTEGER NOT NULL DEFAULT 0;
CREATE INDEX reports_created ON reports(created_at);
CREATE INDEX reports_status ON reports(status);

CREATE TABLE report_notes (
  id INTEGER PRIMARY KEY,
  report_id TEXT NOT NULL REFERENCES reports(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
  author TEXT NOT NULL DEFAULT '',
  text TEXT NOT NULL DEFAULT '',
  from_value TEXT NOT NULL DEFAULT '',
  to_value TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX report_notes_report ON report_notes(report_id, id);

-- No reference to projects: an entry outlives its project.
CREATE TABLE deletion_log (
  id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL,
  project_name TEXT NOT NULL,
  count INTEGER NOT NULL,
  reason TEXT NOT NULL,
  deleted_by TEXT NOT NULL DEFAULT '',
  deleted_at INTEGER NOT NULL
);
CREATE INDEX deletion_log_time ON deletion_log(deleted_at);
