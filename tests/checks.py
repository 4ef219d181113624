"""The checks of one test script: each either passes or is kept by name as a
failure, and the summary the script ends with ("N passed, M failed")."""


class Checks:
    def __init__(self):
        self.failures = []
        self.passed = 0

    def __call__(self, condition, what):
        """Counts `condition` as passed or keeps `what` as a failure; returns `condition`."""
        if condition:
            self.passed += 1
        else:
            self.failures.append(what)
        return condition

    def report(self):
        """Prints each failure and the summary; the script's exit status."""
        for failure in self.failures:
            print(f"FAILED: {failure}")
        print(f"{self.passed} passed, {len(self.failures)} failed")
        return 1 if self.failures else 0
