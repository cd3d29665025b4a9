import pytest

from qemu import Machine


@pytest.fixture
def machine(request):
    """Starts a machine with machine(config, ...) and stops every one the test started; a failing
    test shows their serial logs."""
    started = []

    def start(config, **options):
        started.append(Machine(config, **options))
        return started[-1]

    yield start
    failed = getattr(request.node, "rep_call", None) is not None and request.node.rep_call.failed
    for each in started:
        if failed:
            print(f"\n[{each.config}] {' '.join(each.command)}\n{each.log_tail(200)}")
        each.close()


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "rep_" + report.when, report)
