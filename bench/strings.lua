-- Lua strings are immutable, so the byte array is a table of byte codes.
local text = {}
local a = string.byte("a")
for i = 0, 600000 - 1 do
    text[i] = a + i % 26
end
local vowel = {}
for c in ("aeiou"):gmatch(".") do
    vowel[string.byte(c)] = true
end
local vowels = 0
local i = 0
while text[i] do
    if vowel[text[i]] then
        vowels = vowels + 1
    end
    i = i + 1
end
print(vowels)
