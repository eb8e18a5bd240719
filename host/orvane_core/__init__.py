"""Stand-in for the host data-access package: the statement objects that
``_sql_core`` reads, with constructors convenient for writing statements by
hand in tests."""
