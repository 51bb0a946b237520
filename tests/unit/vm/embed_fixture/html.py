HTML = "html"
