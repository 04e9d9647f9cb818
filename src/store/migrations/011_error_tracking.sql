ALTER TABLE projects ADD COLUMN error_options TEXT NOT NULL DEFAULT '';

CREATE TABLE error_groups (
  id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  fingerprint TEXT NOT NULL,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  culprit TEXT NOT NULL DEFAULT '',
  message TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'open',
  count INTEGER NOT NULL DEFAULT 0,
  users INTEGER NOT NULL DEFAULT 0,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  last_release TEXT NOT NULL DEFAULT '',
  resolved_at INTEGER NOT NULL DEFAULT 0,
  ticket_id INTEGER REFERENCES tickets(id) ON DELETE SET NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (project_id, fingerprint)
);
CREATE INDEX error_groups_last ON error_groups(project_id, last_seen);

CREATE TABLE error_events (
  id INTEGER PRIMARY KEY,
  group_id INTEGER NOT NULL REFERENCES error_groups(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  release TEXT NOT NULL DEFAULT '',
  message TEXT NOT NULL DEFAULT '',
  stack TEXT NOT NULL DEFAULT '',
  page_url TEXT NOT NULL DEFAULT '',
  page_title TEXT NOT NULL DEFAULT '',
  user_agent TEXT NOT NULL DEFAULT '',
  viewport_width INTEGER NOT NULL DEFAULT 0,
  viewport_height INTEGER NOT NULL DEFAULT 0,
  language TEXT NOT NULL DEFAULT '',
  identify TEXT NOT NULL DEFAULT '{}',
  request TEXT NOT NULL DEFAULT '',
  context TEXT NOT NULL DEFAULT '{}',
  replay TEXT NOT NULL DEFAULT '',
  replay_start INTEGER NOT NULL DEFAULT 0,
  replay_end INTEGER NOT NULL DEFAULT 0,
  replay_size INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX error_events_group ON error_events(group_id, created_at);

CREATE TABLE error_group_users (
  group_id INTEGER NOT NULL REFERENCES error_groups(id) ON DELETE CASCADE,
  user_key TEXT NOT NULL,
  PRIMARY KEY (group_id, user_key)
);

CREATE TABLE error_group_releases (
  group_id INTEGER NOT NULL REFERENCES error_groups(id) ON DELETE CASCADE,
  release TEXT NOT NULL,
  count INTEGER NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  PRIMARY KEY (group_id, release)
);

CREATE TABLE error_group_days (
  group_id INTEGER NOT NULL REFERENCES error_groups(id) ON DELETE CASCADE,
  day TEXT NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (group_id, day)
);

CREATE TABLE error_group_history (
  id INTEGER PRIMARY KEY,
  group_id INTEGER NOT NULL REFERENCES error_groups(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
  author TEXT NOT NULL DEFAULT '',
  from_value TEXT NOT NULL DEFAULT '',
  to_value TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);
