// An empty stand-in for a device library that the tests only open.
