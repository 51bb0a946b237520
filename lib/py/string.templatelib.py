# The runtime's template-string types, taken from a literal's value.

_sample = t"{0}"
Template = type(_sample)
Interpolation = type(_sample.interpolations[0])
del _sample
