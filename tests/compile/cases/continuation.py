x = 1 + \
    2
if x and \
   y:
  pass
# end comment without newline