CREATE TABLE test_tasks (
  id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  steps TEXT NOT NULL DEFAULT '[]',
  start_url TEXT NOT NULL DEFAULT '',
  starts_on TEXT NOT NULL DEFAULT '',
  ends_on TEXT NOT NULL DEFAULT '',
  audience TEXT NOT NULL DEFAULT '[]',
  position INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  archived_at INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX test_tasks_project ON test_tasks(project_id, position);

CREATE TABLE test_results (
  id INTEGER PRIMARY KEY,
  task_id INTEGER NOT NULL REFERENCES test_tasks(id) ON DELETE CASCADE,
  tester_ref TEXT NOT NULL,
  identify_id TEXT NOT NULL DEFAULT '',
  tester_name TEXT NOT NULL DEFAULT '',
  tester_email TEXT NOT NULL DEFAULT '',
  result TEXT NOT NULL,
  comment TEXT NOT NULL DEFAULT '',
  report_id TEXT REFERENCES reports(id) ON DELETE SET NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (task_id, tester_ref)
);

ALTER TABLE reports ADD COLUMN task_id INTEGER REFERENCES test_tasks(id) ON DELETE SET NULL;
CREATE INDEX reports_task ON reports(task_id);
