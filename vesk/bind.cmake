# vesk bind: sources and tests.
