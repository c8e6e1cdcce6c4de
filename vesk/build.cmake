# vesk build: sources and tests.
