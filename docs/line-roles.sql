-- The roles of a line's database. Run as a superuser, in the line's database, after
-- the role that owns it has connected once (a station or `tarnwick-cli report` as
-- tarnwick_owner), so that the tables exist. Each role's password is set with psql's
-- \password and kept in the password file of the computers that use it.

-- The stations: add records, and read only the version of the tables.
CREATE ROLE tarnwick_station LOGIN;
GRANT CONNECT ON DATABASE line TO tarnwick_station;
GRANT USAGE ON SCHEMA tarnwick TO tarnwick_station;
GRANT SELECT ON tarnwick.schema_version TO tarnwick_station;
GRANT INSERT ON tarnwick.attempts, tarnwick.resets TO tarnwick_station;

-- Reporting and charts: read everything, change nothing.
CREATE ROLE tarnwick_report LOGIN;
GRANT CONNECT ON DATABASE line TO tarnwick_report;
GRANT USAGE ON SCHEMA tarnwick TO tarnwick_report;
GRANT SELECT ON ALL TABLES IN SCHEMA tarnwick TO tarnwick_report;
-- Views a later version of the tool adds are readable too.
ALTER DEFAULT PRIVILEGES FOR ROLE tarnwick_owner IN SCHEMA tarnwick GRANT SELECT ON TABLES TO tarnwick_report;

-- Nobody else connects.
REVOKE ALL ON DATABASE line FROM PUBLIC;
