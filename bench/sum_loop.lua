local total = 0.0
for i = 0, 10000000 - 1 do
    total = total + i
end
print(string.format("%.0f", total))
