# vesk serve: sources and tests.
