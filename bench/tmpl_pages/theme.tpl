{{define "brand"}}Sunrise Power{{end}}
{{define "brandColor"}}#0b5394{{end}}
{{define "footer"}}
<div class="d-flex justify-content-between">
  <span>&copy; Sunrise Power Ltd. Prepaid electricity, day and night.</span>
  <span><a href="/help">Help</a> &middot; <a href="mailto:help@sunrise.example?subject=Account%20{{.Items.Account.AccountNumber}}">Contact us</a> &middot; <a href="tel:+1555010101">+1 555 0101 01</a></span>
</div>
{{end}}
{{define "themeStyles"}}
<style>
  .theme-0 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #005394; padding: .5rem 1rem; margin-bottom: .5rem; }
  .theme-1 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #115394; padding: .5rem 1rem; margin-bottom: .5rem; }
  .theme-2 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #225394; padding: .5rem 1rem; margin-bottom: .5rem; }
  .theme-3 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #335394; padding: .5rem 1rem; margin-bottom: .5rem; }
  .theme-4 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #445394; padding: .5rem 1rem; margin-bottom: .5rem; }
  .theme-5 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #555394; padding: .5rem 1rem; margin-bottom: .5rem; }
  .theme-6 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #665394; padding: .5rem 1rem; margin-bottom: .5rem; }
  .theme-7 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #775394; padding: .5rem 1rem; margin-bottom: .5rem; }
  .theme-8 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #885394; padding: .5rem 1rem; margin-bottom: .5rem; }
  .theme-9 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #995394; padding: .5rem 1rem; margin-bottom: .5rem; }
  .theme-10 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #005394; padding: .5rem 1rem; margin-bottom: .5rem; }
  .theme-11 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #115394; padding: .5rem 1rem; margin-bottom: .5rem; }
  .theme-12 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #225394; padding: .5rem 1rem; margin-bottom: .5rem; }
  .theme-13 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #335394; padding: .5rem 1rem; margin-bottom: .5rem; }
  .theme-14 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #445394; padding: .5rem 1rem; margin-bottom: .5rem; }
  .theme-15 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #555394; padding: .5rem 1rem; margin-bottom: .5rem; }
  .theme-16 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #665394; padding: .5rem 1rem; margin-bottom: .5rem; }
  .theme-17 { color: #0b5394; background: #f3f6fa; border-left: 4px solid #775394; padding: .5rem 1rem; margin-bottom: .5rem; }
</style>
{{end}}
