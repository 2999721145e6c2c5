-- A tight loop of library calls: 5 million rounds of #, abs, sqrt and fmod.
local abs, sqrt, fmod = math.abs, math.sqrt, math.fmod
local s = "hello, world"
local length, distance = 0, 0
local roots, rest = 0.0, 0.0
for i = 0, 4999999 do
  length = length + #s
  distance = distance + abs(i % 1000 - 500)
  roots = roots + sqrt(i)
  rest = rest + fmod(i, 7.5)
end
print(string.format("%d %d %.3f %.3f", length, distance, roots, rest))
