-- A text of 600000 letters built in a while loop, then scanned byte by byte, counting the
-- vowels and the letters equal to their successor.
local vowels, doubles = 0, 0
local letters = {}
local i = 0
while i < 600000 do
  letters[#letters + 1] = string.char(97 + (i * 3 >> 3 & 15) + (i >> 5 & 7))
  i = i + 1
end
local text = table.concat(letters)
local isVowel = { [97] = true, [101] = true, [105] = true, [111] = true, [117] = true }
local n = #text
for k = 1, n do
  local c = text:byte(k)
  if k < n and c == text:byte(k + 1) then
    doubles = doubles + 1
  end
  if isVowel[c] then
    vowels = vowels + 1
  end
end
print(string.format("%d %d %d", vowels, doubles, n))
