ALTER TABLE projects ADD COLUMN features TEXT NOT NULL
  DEFAULT '{"annotate":true,"request_ids":true,"tester_feedback":true}';
ALTER TABLE reports ADD COLUMN annotations TEXT NOT NULL DEFAULT '';
