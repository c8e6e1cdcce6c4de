# vesk inspect: sources and tests.
