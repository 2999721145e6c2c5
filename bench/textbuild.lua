-- String building: 600000 report lines formatted and joined into pages of 100 lines; the
-- length and a checksum of every page are added up.
local names = { "north", "east", "south", "west", "centre", "harbour", "airport" }
local total, checksum, pages = 0, 0, 0
local lines = {}
for i = 0, 599999 do
  local line = string.format("%6d %-8s %5d", i, names[i % 7 + 1], i * 37 % 10000)
  line = line .. (i % 3 ~= 0 and " ok" or " late")
  lines[#lines + 1] = line .. "\n"
  if i % 100 == 99 then
    local page = table.concat(lines)
    local n = #page
    total = total + n
    checksum = (checksum * 31 + n + page:byte(n // 2 + 1)) % 1000003
    if pages % 1000 == 0 then
      print(line)
    end
    pages = pages + 1
    lines = {}
  end
end
print(string.format("%d pages, %d characters, checksum %d", pages, total, checksum))
