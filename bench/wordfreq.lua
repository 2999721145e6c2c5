-- Word frequencies: a list of 800000 words made from syllables, counted in a table, then
-- sorted by count; the most frequent are printed.
local syllables = { "ka", "ro", "mi", "te", "lu", "sa", "no", "vi", "de", "pa" }
local list = {}
local seed = 1
local n = 800000
for i = 1, n do
  seed = (seed * 8121 + 28411) % 134456
  -- Small numbers come more often, as short words do in a text.
  local k = seed % 60 * (seed // 60 % 50)
  list[i] = string.format("%s%s%d", syllables[k % 10 + 1], syllables[k // 10 % 10 + 1], k // 100)
end
local counts, words = {}, {}
for _, word in ipairs(list) do
  local c = counts[word]
  if c then
    counts[word] = c + 1
  else
    counts[word] = 1
    words[#words + 1] = word
  end
end
table.sort(words, function(a, b)
  local ca, cb = counts[a], counts[b]
  if ca ~= cb then
    return ca > cb
  end
  return a < b
end)
print(string.format("%d words, %d different", n, #words))
for i = 1, 12 do
  print(string.format("%-10s %6d", words[i], counts[words[i]]))
end
local checksum = 0
for _, w in ipairs(words) do
  checksum = (checksum * 7 + counts[w] + #w) % 1000003
end
print(string.format("%s %d", words[#words], checksum))
