// Keeps the test-support library non-empty before any server helper exists.
