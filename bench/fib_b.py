# Recursive Fibonacci of 30, its calls counted in a global variable and the small case
# found with a shift.
calls = 0


def fib(n):
    global calls
    calls += 1
    if not n >> 1:
        return n
    return fib(n - 1) + fib(n - 2)


result = fib(30)
print("%d %d" % (result, calls))
