-- The integers below 10 million, summed by a while loop over global variables: the low and
-- high bits of each counted apart, and all of them folded together with exclusive or.
total = 0.0
folded = 0
i = 0
while i < 10000000 do
  total = total + ((i & 1023) + (i >> 10))
  folded = folded ~ (i * 7)
  i = i + 1
end
print(string.format("%.0f %d", total, folded))
