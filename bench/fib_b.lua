-- Recursive Fibonacci of 30, its calls counted in a global variable and the small case
-- found with a shift.
calls = 0

function fib(n)
  calls = calls + 1
  if n >> 1 == 0 then
    return n
  end
  return fib(n - 1) + fib(n - 2)
end

local result = fib(30)
print(string.format("%d %d", result, calls))
