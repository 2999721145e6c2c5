total = 0.0
for i in range(10000000):
    total += i
print("%.0f" % total)
